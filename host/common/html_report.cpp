#include "html_report.h"

#include "output_file.h"
#include "plot_layout.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

std::string read_whole(const fs::path& file, std::string_view what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw output_error(fmt::format("cannot read {} {}", what, file.string()));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(std::string_view bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const auto byte = [&](std::size_t at) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u; };
    const unsigned word = byte(k) << 16 | byte(k + 1) << 8 | byte(k + 2);
    out += digits[word >> 18 & 63];
    out += digits[word >> 12 & 63];
    out += k + 1 < bytes.size() ? digits[word >> 6 & 63] : '=';
    out += k + 2 < bytes.size() ? digits[word & 63] : '=';
  }
  return out;
}

template <typename T>
std::string packed(const std::vector<T>& values) {
  return base64({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
}

// JSON inside a <script> element: "</" would end the element early.
std::string script_json(const nlohmann::json& j) {
  std::string text = j.dump();
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] == '<' && k + 1 < text.size() && text[k + 1] == '/') out += "<\\";
    else out += text[k];
  }
  return out;
}

nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// What the page's script draws: one chart per panel on a shared x axis,
// every series as [least, middle, largest] per bucket (one row per bucket;
// a bucket of one row is the value itself), and the full points where they
// are few enough for the page to re-bucket a zoomed window from them.
nlohmann::json plot_data(const report_plot& p, std::string_view where) {
  const auto plan = plan_plot(p.table, p.options, where);
  std::vector<plot_series> all;
  nlohmann::json panels = nlohmann::json::array();
  std::size_t style = 0;
  for (const auto& panel : plan.panels) {
    nlohmann::json members = nlohmann::json::array(), labels = nlohmann::json::array(),
                   legends = nlohmann::json::array(), envelope = nlohmann::json::array(),
                   colours = nlohmann::json::array(), steps = nlohmann::json::array();
    for (const auto& s : panel.series) {
      members.push_back(all.size());
      all.push_back(s);
      labels.push_back(s.legend + (s.envelope ? " (envelope)" : ""));
      legends.push_back(s.legend);
      envelope.push_back(s.envelope);
      colours.push_back(series_colour(style++));
      steps.push_back(s.discrete);
    }
    panels.push_back({{"y_label", panel.y_label},
                      {"y_factor", panel.y.factor},
                      {"y_range", {number(panel.low * panel.y.factor), number(panel.high * panel.y.factor)}},
                      {"series", members},
                      {"labels", labels},
                      {"legends", legends},
                      {"envelope", envelope},
                      {"colours", colours},
                      {"steps", steps}});
  }
  std::vector<double> factors;
  for (const auto& panel : plan.panels)
    for (std::size_t k = 0; k < panel.series.size(); ++k) factors.push_back(panel.y.factor);

  const double fx = plan.x.factor;
  nlohmann::json x = nlohmann::json::array(), low = nlohmann::json::array(), high = nlohmann::json::array();
  // A carrier's band: no bucket narrower than its period while the window
  // holds more than envelope_periods of them (the page does the same).
  double period = 0.0;
  for (const auto& s : all)
    if (s.envelope) period = period == 0.0 ? s.period : std::min(period, s.period);
  const auto first_buckets = period > 0.0 ? std::min(report_buckets, static_cast<std::size_t>((plan.x_high - plan.x_low) / period))
                                          : report_buckets;
  for (const auto& b : min_max_buckets(p.table, plan, all, first_buckets)) {
    x.push_back(b.x * fx);
    nlohmann::json l = nlohmann::json::array(), h = nlohmann::json::array();
    for (std::size_t k = 0; k < all.size(); ++k) {
      l.push_back(number(b.low[k] * factors[k]));
      h.push_back(number(b.high[k] * factors[k]));
    }
    low.push_back(std::move(l));
    high.push_back(std::move(h));
  }
  nlohmann::json full = nullptr;
  const std::size_t rows = plan.end_row - plan.first_row;
  if (rows * all.size() <= report_full_values) {
    std::vector<double> xs;
    std::vector<std::vector<float>> ys(all.size());
    for (std::size_t r = plan.first_row; r < plan.end_row; ++r) {
      const double at = plot_x(p.table, plan, r);
      if (plan.log_x && !(at > 0.0)) continue;
      xs.push_back(at * fx);
      for (std::size_t k = 0; k < all.size(); ++k)
        ys[k].push_back(static_cast<float>(series_value(p.table, all[k], r) * factors[k]));
    }
    full = {{"x", packed(xs)}, {"y", nlohmann::json::array()}};
    for (const auto& y : ys) full["y"].push_back(packed(y));
  }
  nlohmann::json marks = nlohmann::json::array();
  for (const auto& m : plan.marks) marks.push_back({m.x * fx, m.label});
  return {{"heading", p.heading},
          {"title", plan.title},
          {"x_label", plan.x_label},
          {"x_range", {plan.x_low * fx, plan.x_high * fx}},
          {"log_x", plan.log_x},
          {"against_signal", plan.x_signal.has_value()},
          {"panels", panels},
          {"marks", marks},
          {"buckets", report_buckets},
          {"period", period * fx},
          {"envelope_periods", envelope_periods},
          {"initial", {{"x", x}, {"low", low}, {"high", high}}},
          {"full", full},
          {"csv", p.full_csv}};
}

std::string picture_html(const report_picture& p) {
  const auto bytes = read_whole(p.file, "the picture");
  const bool svg = p.file.extension() == ".svg";
  if (!svg && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    throw output_error(fmt::format("{} is neither a PNG nor an SVG picture", p.file.string()));
  return fmt::format("<figure><figcaption>{}</figcaption><img alt=\"{}\" src=\"data:image/{};base64,{}\"></figure>\n",
                     html_escaped(p.heading), html_escaped(p.heading), svg ? "svg+xml" : "png", base64(bytes));
}

std::string table_html(const report_table& t) {
  std::string html = "<h2>" + html_escaped(t.heading) + "</h2>\n";
  if (!t.note.empty()) html += "<p class=\"note\">" + html_escaped(t.note) + "</p>\n";
  html += "<div class=\"table\"><table><thead><tr>";
  for (const auto& h : t.header) html += "<th>" + html_escaped(h) + "</th>";
  html += "</tr></thead><tbody>\n";
  for (const auto& row : t.rows) {
    html += "<tr>";
    for (const auto& cell : row) html += "<td>" + html_escaped(cell) + "</td>";
    html += "</tr>\n";
  }
  return html + "</tbody></table></div>\n";
}

// Catches what goes wrong before anything else runs, so that a test (or a
// user) can read it from the page.
constexpr const char* error_catcher = R"(<script>
window.reportErrors = [];
window.addEventListener('error', function (e) { window.reportErrors.push(String(e.message)); });
(function () {
  var original = console.error;
  console.error = function () {
    window.reportErrors.push(Array.prototype.join.call(arguments, ' '));
    original.apply(console, arguments);
  };
})();
</script>
)";

constexpr const char* style = R"(<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
pre { background: #f6f6f6; padding: 0.6em; overflow: auto; max-height: 24em; }
.plot { margin-bottom: 2em; }
.panel { display: flex; align-items: flex-start; }
.chart { width: 72vw; height: 260px; }
.legend { width: 22vw; font-size: 0.85em; padding-left: 1em; }
.hint, .note { color: #666; font-size: 0.85em; }
figure { display: inline-block; margin: 0.5em; } figure img { max-width: 48vw; }
.table { max-height: 30em; overflow: auto; } table { border-collapse: collapse; font-size: 0.85em; }
td, th { border: 1px solid #ccc; padding: 0.15em 0.5em; text-align: right; }
</style>
)";

// Draws every plot: a chart per panel, the legend beside it, the marks as
// dashed lines; zooming any chart zooms its plot's others and re-buckets
// the window from the full points (or from the buckets when the page has
// none), so that zooming in on a carrier shows its waveform. With #zoom-test
// in the address the page zooms each plot once by itself and writes what it
// drew into #report-status, for the tests.
constexpr const char* drawing = R"JS(<script>
(function () {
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
        xlabel: i === data.panels.length - 1 ? data.x_label : '', ylabel: p.y_label,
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
      drawn.charts.push({ labels: g.getLabels().slice(1), points: points });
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
</script>
)JS";

}  // namespace

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  return out;
}

fs::path dygraphs_script() { return CAPFRONT_DYGRAPHS_JS; }
fs::path dygraphs_style() { return CAPFRONT_DYGRAPHS_CSS; }

void write_report(const report& r, const fs::path& file) {
  const std::string where = file.string();
  std::string dygraphs, dygraphs_css;
  try {
    dygraphs = read_whole(dygraphs_script(), "dygraphs (install libjs-dygraphs)");
    dygraphs_css = read_whole(dygraphs_style(), "dygraphs' style sheet (install libjs-dygraphs)");
  } catch (const output_error& e) {
    throw output_error(fmt::format("{}: {}", where, e.what()));
  }
  // The library's own text may hold "</script>" nowhere, but be sure.
  for (auto at = dygraphs.find("</script"); at != std::string::npos; at = dygraphs.find("</script", at))
    dygraphs.replace(at, 2, "<\\/");

  std::string body;
  body += "<h1>" + html_escaped(r.title.empty() ? r.source_name : r.title) + "</h1>\n";
  body += "<p>" + html_escaped(r.tool) + " " + html_escaped(r.source_name) + "</p>\n";
  if (!r.summary.empty()) {
    body += "<h2>Summary</h2>\n<ul class=\"summary\">";
    for (const auto& line : r.summary) body += "<li>" + html_escaped(line) + "</li>";
    body += "</ul>\n";
  }
  if (!r.measurements.empty()) {
    body += "<h2>Measurements</h2>\n<pre class=\"measurements\">";
    for (const auto& line : r.measurements) body += html_escaped(line) + "\n";
    body += "</pre>\n";
  }
  std::string data;
  for (std::size_t k = 0; k < r.plots.size(); ++k) {
    const auto& p = r.plots[k];
    const auto j = plot_data(p, where);
    body += fmt::format("<h2>{}</h2>\n<div class=\"plot\" id=\"plot-{}\"></div>\n", html_escaped(p.heading), k);
    body += "<p class=\"hint\">Drag to zoom, double-click to zoom out; zooming one panel zooms the others.";
    if (j["full"].is_null())
      body += std::string(" The page holds the least and largest value per screen column") +
              (p.full_csv.empty() ? " (write the full table with -o)." : ".");
    if (!p.full_csv.empty())
      body += fmt::format(" The full table: <a href=\"{}\">{}</a>.", html_escaped(p.full_csv), html_escaped(p.full_csv));
    body += "</p>\n";
    data += "<script type=\"application/json\" class=\"plot-data\">" + script_json(j) + "</script>\n";
  }
  for (const auto& t : r.tables) body += table_html(t);
  if (!r.pictures.empty()) {
    body += "<h2>Pictures</h2>\n";
    for (const auto& p : r.pictures) body += picture_html(p);
  }
  if (!r.source_text.empty())
    body += "<h2>" + html_escaped(r.source_name) + "</h2>\n<pre class=\"source\">" + html_escaped(r.source_text) +
            "</pre>\n";
  body += "<pre id=\"report-status\" hidden></pre>\n";

  write_file(file, [&](std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
        << html_escaped(r.title.empty() ? r.source_name : r.title) << "</title>\n"
        << "<style>\n" << dygraphs_css << "\n</style>\n" << style << error_catcher << "<script>\n" << dygraphs << "\n</script>\n</head>\n<body>\n"
        << body << data << drawing << "</body>\n</html>\n";
  });
}

}  // namespace capfront::output
