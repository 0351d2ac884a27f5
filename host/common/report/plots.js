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
    var plot = { data: data, charts: [], count: 0, full: null };
    data.panels.forEach(function (p) { plot.count += p.series.length; });
    if (data.full) {
      plot.full = { x: new Float64Array(bytes(data.full.x)), y: data.full.y.map(function (y) { return new Float32Array(bytes(y)); }) };
    }
    var box = document.getElementById('plot-' + index);
    var rows = buckets(plot, data.x_range[0], data.x_range[1]);
    data.panels.forEach(function (p, i) {
      var panel = document.createElement('div'), chart = document.createElement('div'), legend = document.createElement('div');
      panel.className = 'panel'; chart.className = 'chart'; legend.className = 'legend';
      panel.appendChild(chart); panel.appendChild(legend); box.appendChild(panel);
      var series = {};
      p.labels.forEach(function (label, k) { series[label] = { stepPlot: p.steps[k] }; });
      var g = new Dygraph(chart, panelRows(rows, p.series), {
        labels: [data.x_label].concat(p.labels), colors: p.colours, series: series,
        customBars: true, fillAlpha: 0.25, strokeWidth: 1.5, connectSeparatedPoints: false,
        xlabel: i === data.panels.length - 1 ? escaped(data.x_label) : '', ylabel: escaped(p.y_label),
        dateWindow: data.x_range, valueRange: p.y_range[0] === null ? null : p.y_range,
        axes: { x: { logscale: data.log_x } }, labelsDiv: legend, labelsSeparateLines: true, legend: 'always',
        underlayCallback: function (ctx, area, graph) {
          ctx.save(); ctx.strokeStyle = '#888'; ctx.setLineDash([4, 4]);
          data.marks.forEach(function (m) {
            var x = graph.toDomXCoord(m[0]);
            ctx.beginPath(); ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h); ctx.stroke();
            if (i === 0 && data.marks.length <= 8) {  // named on the top panel while there are few, as in the PNG
              ctx.save(); ctx.translate(x + 12, area.y + 4); ctx.rotate(-Math.PI / 2);
              ctx.fillStyle = '#555'; ctx.font = '11px sans-serif'; ctx.textAlign = 'right'; ctx.fillText(m[1], 0, 0);
              ctx.restore();
            }
          });
          ctx.restore();
        },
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
      var label = g.maindiv_.querySelector('.dygraph-ylabel');
      drawn.charts.push({ labels: g.getLabels().slice(1), points: points, y_label: label ? label.textContent : null });
    });
    if (location.hash === '#zoom-test') {
      var lo = data.x_range[0], hi = data.x_range[1];
      zoom(plot, data.log_x ? lo * Math.pow(hi / lo, 0.5) : lo + (hi - lo) / 2, data.log_x ? lo * Math.pow(hi / lo, 0.6) : lo + 0.6 * (hi - lo));
      drawn.range_after = plot.charts[0].xAxisRange();
      drawn.labels_after = plot.charts.map(function (g) { return g.getLabels().slice(1); });
    }
    status.plots.push(drawn);
  });
  document.getElementById('report-status').textContent = JSON.stringify(status);
})();
