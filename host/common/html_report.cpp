/*
 * Builds a run's HTML report as one string of markup plus one of JSON, then writes both with the
 * styles and scripts inlined. write_report walks the report's sections in page order; plots and
 * charts each leave an empty div in the markup and a JSON script element for the page's own script
 * to draw from, while tables and pictures become finished HTML. plot_data does the heavy work: it
 * plans the panels, scales values to the displayed units and decimates the rows. Text bound for
 * markup passes through html_escaped, and JSON through script_json.
 */
#include "html_report.h"

#include "output_file.h"
#include "plot_layout.h"
#include "report_assets.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

// Throws when the file cannot be opened; `what` tells the user which kind of file was wanted.
std::string read_whole(const fs::path& file, std::string_view what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw output_error(fmt::format("cannot read {} {}", what, file.string()));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string base64(std::string_view bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, a partial last one included, becomes four characters: 4 bytes give
  // (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    // Reads past the end as zero, so a last group of one or two bytes still fills the 24-bit word.
    // The single byte M (0x4D) gives 0x4D0000, whose first two digits are T and Q, and the two
    // missing bytes become padding: TQ==.
    const auto byte = [&](std::size_t at) { return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u; };
    const unsigned word = byte(k) << 16 | byte(k + 1) << 8 | byte(k + 2);
    out += digits[word >> 18 & 63];
    out += digits[word >> 12 & 63];
    out += k + 1 < bytes.size() ? digits[word >> 6 & 63] : '=';
    out += k + 2 < bytes.size() ? digits[word & 63] : '=';
  }
  return out;
}

// The values' raw memory in base64, much shorter than JSON numbers. The reader has to know the
// element type and this machine's byte order: plot_data packs x as double and y as float.
template <typename T>
std::string packed(const std::vector<T>& values) {
  return base64({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
}

// JSON inside a <script> element, where "</script" would end the element
// and "<!--" change how it is read: every '<' (found only inside strings)
// is written as its escape. Text that is not UTF-8 (a title, a message)
// goes in with U+FFFD in place of its bad bytes; names never are (the
// readers refuse them).
std::string script_json(const nlohmann::json& j) {
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c == '<') out += "\\u003c";
    else out += c;
  return out;
}

// JSON has no NaN or infinity, so such a value goes in as null.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// What the page's script draws: one chart per panel on a shared x axis,
// every series as [least, middle, largest] per bucket (one row per bucket;
// a bucket of one row is the value itself), and the full points where they
// are few enough for the page to re-bucket a zoomed window from them.
nlohmann::json plot_data(const report_plot& p, std::string_view where) {
  const auto plan = plan_plot(p.table, p.options, where);
  // The series of the panels in one flat list. Its index k is the common key: a panel's "series"
  // members, `factors`, the bucket rows and the full columns all follow this order, so they must
  // be filled in step.
  std::vector<plot_series> all;
  nlohmann::json panels = nlohmann::json::array();
  std::size_t style = 0;
  for (const auto& panel : plan.panels) {
    nlohmann::json members = nlohmann::json::array(), labels = nlohmann::json::array(),
                   legends = nlohmann::json::array(), envelope = nlohmann::json::array(),
                   colours = nlohmann::json::array(), steps = nlohmann::json::array();
    for (const auto& s : panel.series) {
      // The index this series is about to get in `all`, so it has to be taken before the push.
      members.push_back(all.size());
      all.push_back(s);
      labels.push_back(s.legend + (s.envelope ? " (envelope)" : ""));
      legends.push_back(s.legend);
      envelope.push_back(s.envelope);
      // The style count runs on across panels, so a second panel continues the colour sequence
      // instead of starting it again.
      colours.push_back(series_colour(style++));
      steps.push_back(s.discrete);
    }
    panels.push_back({{"y_label", panel.y_label},
                      {"band_opacity", band_opacity(panel)},
                      {"y_factor", panel.y.factor},
                      {"y_range", {number(panel.low * panel.y.factor), number(panel.high * panel.y.factor)}},
                      {"series", members},
                      {"labels", labels},
                      {"legends", legends},
                      {"envelope", envelope},
                      {"colours", colours},
                      {"steps", steps}});
  }
  // One factor per series, repeated from its panel, so that the loops below can scale by series
  // index alone. A panel with three series adds its factor three times.
  std::vector<double> factors;
  for (const auto& panel : plan.panels)
    for (std::size_t k = 0; k < panel.series.size(); ++k) factors.push_back(panel.y.factor);

  const double fx = plan.x.factor;
  nlohmann::json x = nlohmann::json::array(), low = nlohmann::json::array(), high = nlohmann::json::array();
  // A carrier's band: no bucket narrower than its period while the window
  // holds more than envelope_periods of them (the page does the same).
  double period = 0.0;
  // The shortest period among the envelope series, where 0 means there is none so far.
  for (const auto& s : all)
    if (s.envelope) period = period == 0.0 ? s.period : std::min(period, s.period);
  // With x from 0 to 1 and a period of 0.25 this gives 4 buckets, each one period wide; without an
  // envelope, or with very many periods, it stays at report_buckets.
  const auto first_buckets = period > 0.0 ? std::min(report_buckets, static_cast<std::size_t>((plan.x_high - plan.x_low) / period))
                                          : report_buckets;
  // The bucketing works in the table's own units; the factors are applied only to what goes into
  // the page.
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
  // Stays null when there are too many values. The key is still written, because write_report
  // looks at it to choose the hint under the plot.
  nlohmann::json full = nullptr;
  const std::size_t rows = plan.end_row - plan.first_row;
  // The limit counts values, not rows: with 4 series, 125000 rows still go in whole and 125001 do
  // not.
  if (rows * all.size() <= report_full_values) {
    std::vector<double> xs;
    std::vector<std::vector<float>> ys(all.size());
    for (std::size_t r = plan.first_row; r < plan.end_row; ++r) {
      const double at = plot_x(p.table, plan, r);
      // A logarithmic axis has no place for zero or below, and the negated test drops NaN too. The
      // row is skipped before either push, so xs and the columns in ys keep equal lengths.
      if (plan.log_x && !(at > 0.0)) continue;
      xs.push_back(at * fx);
      // Single precision halves the size of the columns. Non-finite values are kept as they are
      // here, unlike the nulls in the bucket rows.
      for (std::size_t k = 0; k < all.size(); ++k)
        ys[k].push_back(static_cast<float>(series_value(p.table, all[k], r) * factors[k]));
    }
    full = {{"x", packed(xs)}, {"y", nlohmann::json::array()}};
    for (const auto& y : ys) full["y"].push_back(packed(y));
  }
  nlohmann::json marks = nlohmann::json::array(), kinds = nlohmann::json::array(), mark_colours = nlohmann::json::array();
  const auto mark_kinds_of_plan = mark_kinds(plan);
  // A mark refers to its kind through kind_of, and the kinds' legends and colours are listed below
  // in the order of the same vector, so it must not be reordered in between.
  for (const auto& m : plan.marks) marks.push_back({m.x * fx, m.label, kind_of(mark_kinds_of_plan, m)});
  for (std::size_t k = 0; k < mark_kinds_of_plan.size(); ++k) {
    kinds.push_back(legend_of(mark_kinds_of_plan[k]));
    mark_colours.push_back(mark_colour(k));
  }
  return {{"heading", p.heading},
          {"title", plan.title},
          {"x_label", plan.x_label},
          {"x_range", {plan.x_low * fx, plan.x_high * fx}},
          {"log_x", plan.log_x},
          {"against_signal", plan.x_signal.has_value()},
          {"panels", panels},
          {"marks", marks},
          {"mark_kinds", kinds},
          {"mark_colours", mark_colours},
          {"buckets", report_buckets},
          {"period", period * fx},
          {"envelope_periods", envelope_periods},
          {"initial", {{"x", x}, {"low", low}, {"high", high}}},
          {"full", full},
          {"csv", p.full_csv}};
}

nlohmann::json chart_data(const report_chart& c) {
  nlohmann::json limits = nlohmann::json::array(), x = nlohmann::json::array(), y = nlohmann::json::array();
  // The axis is turned into a string because a bare char would become a JSON number.
  for (const auto& l : c.limits) limits.push_back({std::string(1, l.axis), number(l.at)});
  for (double v : c.x) x.push_back(number(v));
  for (double v : c.y) y.push_back(number(v));
  return {{"heading", c.heading}, {"histogram", c.histogram}, {"x_label", c.x_label}, {"y_label", c.y_label},
          {"x", x}, {"y", y}, {"limits", limits}, {"note", c.note}};
}

std::string picture_html(const report_picture& p) {
  const auto bytes = read_whole(p.file, "the picture");
  const bool svg = p.file.extension() == ".svg";
  // The extension .svg, in lower case, is taken at its word; a file with another extension must
  // begin with the eight-byte PNG signature. One shorter than that compares unequal and is
  // refused.
  if (!svg && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    throw output_error(fmt::format("{} is neither a PNG nor an SVG picture", p.file.string()));
  // The bytes go into the page as a data URI, so the report does not depend on the picture file
  // afterwards.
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
    // Cells are written as they come: a row shorter or longer than the header is neither padded
    // nor cut.
    for (const auto& cell : row) html += "<td>" + html_escaped(cell) + "</td>";
    html += "</tr>\n";
  }
  return html + "</tbody></table></div>\n";
}

}  // namespace

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the ampersands added here are not escaped again:
  // a<b becomes a&lt;b. Calling this twice on the same text would escape them, so escape only at
  // the point of output.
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
  // dygraphs is read before anything else, so a missing package is reported before the report file
  // is touched. The message is rethrown with the report's name in front.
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
  // Kept apart from the body and written after it. The JSON elements are appended in the same
  // order as the divs, so the k-th plot-data element belongs to plot-k, and likewise for the
  // charts.
  std::string data;
  for (std::size_t k = 0; k < r.plots.size(); ++k) {
    const auto& p = r.plots[k];
    const auto j = plot_data(p, where);
    body += fmt::format("<h2>{}</h2>\n<div class=\"plot\" id=\"plot-{}\"></div>\n", html_escaped(p.heading), k);
    body += "<p class=\"hint\">Drag to zoom, double-click to zoom out; zooming one panel zooms the others.";
    // j is const, and looking up an absent key in a const object is not allowed, so plot_data must
    // keep storing "full" even when it is null.
    if (j["full"].is_null())
      body += std::string(" The page holds the least and largest value per screen column") +
              (p.full_csv.empty() ? " (write the full table with -o)." : ".");
    if (!p.full_csv.empty())
      body += fmt::format(" The full table: <a href=\"{}\">{}</a>.", html_escaped(p.full_csv), html_escaped(p.full_csv));
    body += "</p>\n";
    data += "<script type=\"application/json\" class=\"plot-data\">" + script_json(j) + "</script>\n";
  }
  for (const auto& t : r.tables) body += table_html(t);
  if (!r.charts.empty()) body += "<h2>Histograms and scatter plots</h2>\n";
  for (std::size_t k = 0; k < r.charts.size(); ++k) {
    const auto& c = r.charts[k];
    body += fmt::format("<figure class=\"study\"><figcaption>{}</figcaption><div class=\"study-chart\" id=\"chart-{}\">"
                        "</div><p class=\"note\">{}</p></figure>\n",
                        html_escaped(c.heading), k, html_escaped(c.note));
    data += "<script type=\"application/json\" class=\"chart-data\">" + script_json(chart_data(c)) + "</script>\n";
  }
  if (!r.pictures.empty()) {
    body += "<h2>Pictures</h2>\n";
    for (const auto& p : r.pictures) body += picture_html(p);
  }
  if (!r.source_text.empty())
    body += "<h2>" + html_escaped(r.source_name) + "</h2>\n<pre class=\"source\">" + html_escaped(r.source_text) +
            "</pre>\n";
  body += "<pre id=\"report-status\" hidden></pre>\n";

  // Reached only once the body and the data are complete, so an unreadable picture or a failed
  // plot plan throws before write_file is called.
  write_file(file, [&](std::ostream& out) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
        << html_escaped(r.title.empty() ? r.source_name : r.title) << "</title>\n"
        << "<style>\n" << dygraphs_css << "\n</style>\n<style>\n" << report_style << "</style>\n<script>\n"
        << report_errors << "</script>\n<script>\n" << dygraphs << "\n</script>\n</head>\n<body>\n"
        << body << data << "<script>\n" << report_plots << "</script>\n</body>\n</html>\n";
  });
}

}  // namespace capfront::output
