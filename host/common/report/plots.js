(function () {
  // dygraphs sets its axis labels as markup: names go to it escaped, so that
  // they show as the text they are.
  function escaped(name) {
    return String(name).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  function bytes(text) {
    var raw = atob(text), out = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out.buffer;
  }
  function buckets(plot, lo, hi) {
    var n = plot.data.buckets, rows = [], periods = plot.data.period > 0 ? (hi - lo) / plot.data.period : 0;
    if (periods > plot.data.envelope_periods) n = Math.min(n, Math.floor(periods));
    var full = plot.full, series = plot.count;
    var xs = full ? full.x : plot.data.initial.x;
    var first = 0, last = xs.length;
    while (first < last && xs[first] < lo) first++;
    while (last > first && xs[last - 1] > hi) last--;
    var log = plot.data.log_x, a = log ? Math.log10(lo) : lo, b = log ? Math.log10(hi) : hi;
    var width = (b - a) / n, current = -1, row = null;
    for (var r = first; r < last; r++) {
      var x = xs[r], at = log ? Math.log10(x) : x;
      var k = Math.min(n - 1, Math.max(0, Math.floor((at - a) / width)));
      if (k !== current || row === null) {
        row = { x: x, low: new Array(series).fill(null), high: new Array(series).fill(null) };
        rows.push(row);
        current = k;
      }
      for (var s = 0; s < series; s++) {
        var l = full ? full.y[s][r] : plot.data.initial.low[r][s];
        var h = full ? full.y[s][r] : plot.data.initial.high[r][s];
        if (l === null || !isFinite(l)) continue;
        row.low[s] = row.low[s] === null ? l : Math.min(row.low[s], l);
        row.high[s] = row.high[s] === null ? h : Math.max(row.high[s], h);
      }
    }
    return rows;
  }
  function panelRows(rows, members) {
    return rows.map(function (row) {
      var out = [row.x];
      members.forEach(function (s) {
        var l = row.low[s], h = row.high[s];
        out.push(l === null ? null : [l, (l + h) / 2, h]);
      });
      return out;
    });
  }
  // Tick labels: a log axis in engineering form at its decades (1 k, 10 k),
  // a linear one as plain numbers (the axis label carries the prefix); a
  // value within a billionth of the span of 0 is 0.
  var prefixes = { '-15': 'f', '-12': 'p', '-9': 'n', '-6': '\u00b5', '-3': 'm', '0': '', '3': 'k', '6': 'M', '9': 'G', '12': 'T' };
  function engineering(v) {
    if (v === 0 || !isFinite(v)) return String(v);
    var e = Math.max(-15, Math.min(12, 3 * Math.floor(Math.log10(Math.abs(v)) / 3 + 1e-9)));
    var prefix = prefixes[String(e)];
    return String(Number((v / Math.pow(10, e)).toPrecision(4))) + (prefix ? ' ' + prefix : '');
  }
  function ticks(log, axis) {
    return function (v, granularity, options, graph) {
      if (log) return engineering(v);
      var range = axis === 'x' ? graph.xAxisRange() : graph.yAxisRange();
      if (Math.abs(v) < 1e-9 * Math.abs(range[1] - range[0])) v = 0;
      return String(Number(v.toPrecision(6)));
    };
  }
  // Each series as the band between its least and largest value per
  // column, both edges drawn as lines, so that no extreme is drawn smaller
  // than it is (a column of one row is the value itself, the edges one
  // line). What it drew goes into plot.extremes, for the tests.
  function edges(plot, chart) {
    return function (e) {
      var ctx = e.drawingContext, area = e.plotArea, step = e.dygraph.getBooleanOption('stepPlot', e.setName);
      var window = e.dygraph.xAxisRange(), low = null, high = null;
      ['y_top', 'y_bottom'].forEach(function (edge) {
        var open = false, before = 0;
        ctx.beginPath();
        e.points.forEach(function (p) {
          var y = p[edge];
          if (p.yval === null || p.yval === undefined || isNaN(y)) { open = false; return; }
          var at = area.h * y + area.y;
          if (!open) ctx.moveTo(p.canvasx, at);
          else { if (step) ctx.lineTo(p.canvasx, before); ctx.lineTo(p.canvasx, at); }
          open = true; before = at;
        });
        ctx.stroke();
      });
      e.points.forEach(function (p) {
        if (p.yval === null || p.xval < window[0] || p.xval > window[1]) return;
        low = low === null ? p.yval_minus : Math.min(low, p.yval_minus);
        high = high === null ? p.yval_plus : Math.max(high, p.yval_plus);
      });
      plot.extremes[chart][e.seriesIndex] = [low, high];
      plot.order[chart].push('series');
    };
  }
  // The marks over the traces: a dashed line each, in its kind's colour;
  // on the top panel, while the window holds few, their names, those
  // closer than a label's height joined, each cut to stay in the frame.
  function marks(plot, chart) {
    return function (g) {
      var data = plot.data, ctx = g.canvas_ctx_, area = g.getArea(), range = g.xAxisRange();
      var shown = data.marks.filter(function (m) { return m[0] >= range[0] && m[0] <= range[1]; });
      var boxes = [];
      ctx.save(); ctx.lineWidth = 1.2; ctx.setLineDash([4, 4]);
      shown.forEach(function (m) {
        var x = g.toDomXCoord(m[0]);
        ctx.strokeStyle = data.mark_colours[m[2]];
        ctx.beginPath(); ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h); ctx.stroke();
      });
      if (chart === 0 && shown.length <= 8) {
        ctx.font = '11px sans-serif'; ctx.textAlign = 'right';
        for (var k = 0; k < shown.length;) {
          var x = g.toDomXCoord(shown[k][0]), text = shown[k][1], j = k + 1;
          for (; j < shown.length && g.toDomXCoord(shown[j][0]) - g.toDomXCoord(shown[j - 1][0]) < 14; j++)
            if (text.indexOf(shown[j][1]) < 0) text += ', ' + shown[j][1];
          var room = area.h - 8;
          if (ctx.measureText(text).width > room) {
            while (text.length > 1 && ctx.measureText(text + '\u2026').width > room) text = text.slice(0, -1);
            text += '\u2026';
          }
          ctx.save(); ctx.translate(x + 12, area.y + 4); ctx.rotate(-Math.PI / 2);
          ctx.fillStyle = data.mark_colours[shown[k][2]]; ctx.fillText(text, 0, 0);
          ctx.restore();
          boxes.push({ text: text, top: area.y + 4, bottom: area.y + 4 + ctx.measureText(text).width, frame: [area.y, area.y + area.h] });
          k = j;
        }
      }
      ctx.restore();
      plot.order[chart].push('marks');
      plot.labels[chart] = boxes;
    };
  }
  // The kinds of mark, named under the top panel's legend.
  function markLegend(data, legend) {
    data.mark_kinds.forEach(function (kind, k) {
      var line = document.createElement('div'), dash = document.createElement('span');
      dash.textContent = '- - ';
      dash.style.color = data.mark_colours[k];
      line.appendChild(dash);
      line.appendChild(document.createTextNode(kind));
      line.className = 'mark-kind';
      legend.appendChild(line);
    });
  }
  function zoom(plot, lo, hi) {
    var rows = buckets(plot, lo, hi), data = plot.data;
    // A carrier zoomed in far enough is its waveform, and its legend says so.
    var band = data.period > 0 && (hi - lo) / data.period > data.envelope_periods;
    plot.charts.forEach(function (g, i) {
      var p = data.panels[i];
      var labels = p.labels.map(function (label, k) { return p.envelope[k] && !band ? p.legends[k] : label; });
      g.updateOptions({ file: panelRows(rows, p.series), dateWindow: [lo, hi], labels: [data.x_label].concat(labels) });
    });
  }
  var status = { errors: window.reportErrors, plots: [] };
  document.querySelectorAll('script.plot-data').forEach(function (element, index) {
    var data = JSON.parse(element.textContent);
    var plot = { data: data, charts: [], count: 0, full: null, extremes: [], order: [], labels: [] };
    data.panels.forEach(function (p) { plot.count += p.series.length; });
    if (data.full) {
      plot.full = { x: new Float64Array(bytes(data.full.x)), y: data.full.y.map(function (y) { return new Float32Array(bytes(y)); }) };
    }
    var box = document.getElementById('plot-' + index);
    var rows = buckets(plot, data.x_range[0], data.x_range[1]);
    data.panels.forEach(function (p, i) {
      var panel = document.createElement('div'), chart = document.createElement('div'), legend = document.createElement('div');
      var labels = document.createElement('div'), kinds = document.createElement('div');
      panel.className = 'panel'; chart.className = 'chart'; legend.className = 'legend';
      legend.appendChild(labels); legend.appendChild(kinds);
      panel.appendChild(chart); panel.appendChild(legend); box.appendChild(panel);
      if (i === 0) markLegend(data, kinds);
      var series = {};
      p.labels.forEach(function (label, k) { series[label] = { stepPlot: p.steps[k] }; });
      plot.extremes.push([]); plot.order.push([]); plot.labels.push([]);
      var g = new Dygraph(chart, panelRows(rows, p.series), {
        labels: [data.x_label].concat(p.labels), colors: p.colours, series: series,
        customBars: true, fillAlpha: p.band_opacity, strokeWidth: 1.5, connectSeparatedPoints: false,
        plotter: [Dygraph.Plotters.errorPlotter, edges(plot, i)],
        xlabel: i === data.panels.length - 1 ? escaped(data.x_label) : '', ylabel: escaped(p.y_label),
        dateWindow: data.x_range, valueRange: p.y_range[0] === null ? null : p.y_range,
        axes: { x: { logscale: data.log_x, axisLabelFormatter: ticks(data.log_x, 'x') },
                y: { axisLabelFormatter: ticks(false, 'y') } },
        labelsDiv: labels, labelsSeparateLines: true, legend: 'always',
        drawCallback: marks(plot, i),
        zoomCallback: function (lo, hi) { zoom(plot, lo, hi); }
      });
      plot.charts.push(g);
    });
    // What each chart drew: its series and how many points of each.
    var drawn = { heading: data.heading, range_before: plot.charts[0].xAxisRange(), charts: [] };
    plot.charts.forEach(function (g) {
      var points = g.layout_ && g.layout_.points ? g.layout_.points.map(function (p) {
        return p.filter(function (q) { return q.yval !== null && !isNaN(q.canvasy); }).length;
      }) : [];
      var label = g.maindiv_.querySelector('.dygraph-ylabel'), at = drawn.charts.length;
      var ticks = Array.prototype.map.call(g.maindiv_.querySelectorAll('.dygraph-axis-label'), function (t) { return t.textContent; });
      drawn.charts.push({ labels: g.getLabels().slice(1), points: points, y_label: label ? label.textContent : null,
                          extremes: plot.extremes[at].slice(), order: plot.order[at].slice(-g.getLabels().length),
                          mark_labels: plot.labels[at], ticks: ticks });
    });
    if (location.hash === '#zoom-test') {
      var lo = data.x_range[0], hi = data.x_range[1];
      zoom(plot, data.log_x ? lo * Math.pow(hi / lo, 0.5) : lo + (hi - lo) / 2, data.log_x ? lo * Math.pow(hi / lo, 0.6) : lo + 0.6 * (hi - lo));
      drawn.range_after = plot.charts[0].xAxisRange();
      drawn.labels_after = plot.charts.map(function (g) { return g.getLabels().slice(1); });
    }
    status.plots.push(drawn);
  });
  // A study's histograms (bars as steps over the bins' edges, counts ticked
  // as whole numbers) and scatter plots (points), zoomable, the limits as
  // red dashed lines over them.
  status.charts = [];
  document.querySelectorAll('script.chart-data').forEach(function (element, index) {
    var c = JSON.parse(element.textContent), box = document.getElementById('chart-' + index), drawnLimits = 0;
    var rows = c.histogram ? c.x.map(function (x, k) { return [x, k < c.y.length ? c.y[k] : 0]; })
                           : c.x.map(function (x, k) { return [x, c.y[k]]; }).sort(function (a, b) { return a[0] - b[0]; });
    var whole = function (v) { return Number.isInteger(v) ? String(v) : ''; };
    var g = new Dygraph(box, rows, {
      labels: [c.x_label, c.y_label], colors: ['#1f77b4'], legend: 'never',
      stepPlot: c.histogram, fillGraph: c.histogram, fillAlpha: 0.5,
      drawPoints: !c.histogram, strokeWidth: c.histogram ? 1.5 : 0, pointSize: 2.5,
      xlabel: escaped(c.x_label), ylabel: escaped(c.y_label), xRangePad: 12, yRangePad: 12,
      axes: { x: { axisLabelFormatter: ticks(false, 'x') },
              y: { axisLabelFormatter: c.histogram ? whole : ticks(false, 'y'), includeZero: c.histogram } },
      drawCallback: function (graph) {
        var ctx = graph.canvas_ctx_, area = graph.getArea();
        ctx.save(); ctx.strokeStyle = '#d62728'; ctx.lineWidth = 1.5; ctx.setLineDash([6, 4]);
        drawnLimits = 0;
        c.limits.forEach(function (l) {
          ctx.beginPath();
          if (l[0] === 'x') { var x = graph.toDomXCoord(l[1]); ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h); }
          else { var y = graph.toDomYCoord(l[1]); ctx.moveTo(area.x, y); ctx.lineTo(area.x + area.w, y); }
          ctx.stroke();
          drawnLimits++;
        });
        ctx.restore();
      }
    });
    var ticks_shown = Array.prototype.map.call(box.querySelectorAll('.dygraph-axis-label-y'), function (t) { return t.textContent; });
    status.charts.push({ heading: c.heading, points: rows.length, limits: drawnLimits, note: c.note,
                         x_range: g.xAxisRange(), y_ticks: ticks_shown.filter(function (t) { return t !== ''; }) });
  });
  document.getElementById('report-status').textContent = JSON.stringify(status);
})();
