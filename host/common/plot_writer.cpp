// Plots of a table's signals as PNG, drawn by gnuplot from a plot plan:
// one panel a row, the legend in a column of its own at the right, a
// carrier's detail between the panels and the legend.
#include "gnuplot.h"
#include "output_file.h"
#include "plot_layout.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

constexpr int width = 1000;
constexpr std::size_t envelope_columns = 600;  // about the pixel columns of a panel

std::string line_style(std::size_t k) { return fmt::format("lc rgb '{}' dt {}", series_colour(k), series_dash(k)); }

int height_for(std::size_t panels) { return std::max(600, 140 + 230 * static_cast<int>(panels)); }

// A range gnuplot reads; one that overflows a double (a signal near the
// largest double) is left to gnuplot's autoscale.
std::string range(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return "[*:*]";
  return fmt::format("[{}:{}]", number_text(low), number_text(high));
}

// A block of "x y" (or "x low high") lines; a value that is not finite
// breaks the line (one blank line), two blank lines end the block.
class block_writer {
 public:
  explicit block_writer(std::ostream& out) : out_(out) {}
  void point(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return gap();
    out_ << number_text(x) << ' ' << number_text(y) << '\n';
    gap_ = false;
  }
  void band(double x, double low, double high) {
    if (!std::isfinite(low) || !std::isfinite(high)) return gap();
    out_ << number_text(x) << ' ' << number_text(low) << ' ' << number_text(high) << '\n';
    gap_ = false;
  }
  void end() { out_ << (gap_ ? "\n" : "\n\n"); }

 private:
  void gap() {
    if (!gap_) out_ << '\n';
    gap_ = true;
  }
  std::ostream& out_;
  bool gap_ = true;
};

bool shown(const signal_table& table, const plot_plan& plan, std::size_t row) {
  return !plan.log_x || table.x[row] > 0.0;
}

// Where a panel sits on the page (screen fractions) and the ranges it shows.
std::string frame(double top, double bottom, double left, double right, double x_low, double x_high,
                  const plot_panel& p) {
  return fmt::format("set tmargin at screen {}\nset bmargin at screen {}\nset lmargin at screen {}\n"
                     "set rmargin at screen {}\nset xrange {}\nset yrange {}\n",
                     top, bottom, left, right, range(x_low, x_high), range(p.low * p.y.factor, p.high * p.y.factor));
}

// A line of many more rows than pixel columns: per column its first and
// last point and its least and largest, in the order they come, which
// draws the same picture from a few thousand points (a step or a spike
// within a column keeps its height).
void decimated(const signal_table& table, const plot_plan& plan, const plot_series& s, double factor,
               block_writer& block) {
  const double width = (plan.x_high - plan.x_low) / static_cast<double>(envelope_columns);
  struct point {
    std::size_t row;
    double v;
  };
  std::vector<point> kept;
  const auto flush = [&] {
    std::sort(kept.begin(), kept.end(), [](const point& a, const point& b) { return a.row < b.row; });
    for (std::size_t k = 0; k < kept.size(); ++k)
      if (k == 0 || kept[k].row != kept[k - 1].row) block.point(table.x[kept[k].row] * plan.x.factor, kept[k].v * factor);
    kept.clear();
  };
  long column = -1;
  point first{}, last{}, low{}, high{};
  for (std::size_t r = plan.first_row; r < plan.end_row; ++r) {
    const double v = series_value(table, s, r);
    const long c = static_cast<long>(std::floor((table.x[r] - plan.x_low) / width));
    if (c != column) {
      if (column >= 0) {
        kept = {first, low, high, last};
        flush();
      }
      column = c;
      first = last = low = high = {r, v};
    }
    last = {r, v};
    if (!std::isfinite(v)) {  // a gap stays a gap
      kept = {first, low, high, {r, v}};
      flush();
      column = -1;
      continue;
    }
    if (!(v >= low.v)) low = {r, v};
    if (!(v <= high.v)) high = {r, v};
  }
  if (column >= 0) {
    kept = {first, low, high, last};
    flush();
  }
}

// The marks of a panel, drawn over its traces: a dashed line each, and on
// the top panel, while there are few, their names: marks closer than a
// label's width are named together, and a name is cut to the panel's
// height so that it stays inside the frame.
std::string mark_lines(const plot_plan& plan, bool named, double panel_pixels, double main_pixels) {
  const auto kinds = mark_kinds(plan);
  const double fx = plan.x.factor;
  std::ostringstream gp;
  for (const auto& m : plan.marks)
    gp << "set arrow from " << number_text(m.x * fx) << ", graph 0 to " << number_text(m.x * fx)
       << ", graph 1 nohead front lw 1.2 lc rgb '" << mark_colour(kind_of(kinds, m)) << "' dt 2\n";
  if (!named || plan.marks.size() > 8) return gp.str();
  const double close = 12.0 / main_pixels * (plan.x_high - plan.x_low);
  const auto fits = static_cast<std::size_t>(std::max(4.0, (panel_pixels - 12.0) / 5.5));
  for (std::size_t k = 0; k < plan.marks.size();) {
    std::string text = plan.marks[k].label;
    std::size_t j = k + 1;
    for (; j < plan.marks.size() && plan.marks[j].x - plan.marks[j - 1].x < close; ++j)
      if (text.find(plan.marks[j].label) == std::string::npos) text += ", " + plan.marks[j].label;
    gp << "set label " << gnuplot_string(cut_to(text, fits)) << " at " << number_text(plan.marks[k].x * fx)
       << ", graph 0.97 rotate by 90 right offset 1,0 front font ',8' textcolor rgb '"
       << mark_colour(kind_of(kinds, plan.marks[k])) << "'\n";
    k = j;
  }
  return gp.str();
}

// Round ticks across a narrow span: two or three at a 1, 2 or 5 step.
std::string narrow_tics(double low, double high) {
  const double rough = (high - low) / 2.5, decade = std::pow(10.0, std::floor(std::log10(rough)));
  const double step = rough <= decade ? decade : rough <= 2 * decade ? 2 * decade : rough <= 5 * decade ? 5 * decade : 10 * decade;
  return fmt::format("set xtics {}, {}, {}\n", number_text(std::ceil(low / step - 1e-9) * step), number_text(step),
                     number_text(high));
}

// A log axis ticked at its decades in engineering form: 10, 100, 1 k, 10 k
// (unnamed above the bottom panel).
std::string log_tics(double low, double high, bool named) {
  std::string tics;
  for (int e = static_cast<int>(std::ceil(std::log10(low) - 1e-9)); e <= static_cast<int>(std::floor(std::log10(high) + 1e-9)); ++e) {
    const double at = std::pow(10.0, e);
    tics += fmt::format("{}{} {}", tics.empty() ? "" : ", ", gnuplot_string(named ? engineering_number(at) : ""), number_text(at));
  }
  return tics.empty() ? "" : "set xtics (" + tics + ")\n";
}

// The picture's width: wide enough that the longest legend line fits
// inside it beside panels of at least 600 pixels.
int width_for(std::size_t longest) {
  const double key = static_cast<double>(longest) * 7.8 + 80.0;
  return std::max(width, static_cast<int>(std::ceil(key / 0.4)));
}

}  // namespace

void write_plot_data(const signal_table& table, const plot_plan& plan, std::ostream& out) {
  block_writer block(out);
  const double fx = plan.x.factor;
  for (const auto& p : plan.panels)
    for (const auto& s : p.series) {
      if (s.envelope) {
        // No column narrower than a period, so that the band is the carrier's
        // swing and not pieces of its waveform.
        const auto columns = std::min(envelope_columns, static_cast<std::size_t>(s.periods));
        for (const auto& b : min_max_buckets(table, plan, {s}, columns))
          for (double x : {b.x, b.x_last}) block.band(x * fx, b.low[0] * p.y.factor, b.high[0] * p.y.factor);
      } else if (plan.end_row - plan.first_row > 8 * envelope_columns && !plan.x_signal && !plan.log_x) {
        decimated(table, plan, s, p.y.factor, block);
      } else {
        for (std::size_t r = plan.first_row; r < plan.end_row && out; ++r)
          if (shown(table, plan, r)) block.point(plot_x(table, plan, r) * fx, series_value(table, s, r) * p.y.factor);
      }
      block.end();
    }
  if (!plan.detail) return;
  for (const auto& p : plan.panels)
    for (const auto& s : p.series) {
      for (std::size_t r = plan.first_row; r < plan.end_row && out; ++r)
        if (table.x[r] >= plan.detail->first) block.point(table.x[r] * fx, series_value(table, s, r) * p.y.factor);
      block.end();
    }
}

std::string plot_script(const plot_plan& plan, const fs::path& data, const fs::path& png) {
  const std::size_t n = plan.panels.size();
  const int height = height_for(n);
  const auto labels = mark_kinds(plan);
  std::size_t longest = 12;
  for (const auto& p : plan.panels)
    for (const auto& s : p.series) longest = std::max(longest, text_length(s.legend) + (s.envelope ? 11 : 0));
  for (const auto& [label, count] : labels) longest = std::max(longest, text_length(label) + 5);
  const int width = width_for(longest);
  const double key_width = std::clamp((static_cast<double>(longest) * 7.8 + 80.0) / width, 0.14, 0.4);
  const double left = 0.09, key_x = 1.0 - key_width, right = key_x - 0.03;
  const double main_right = plan.detail ? left + 0.72 * (right - left) : right;
  const double detail_left = main_right + 0.06;
  const double top = 1.0 - 55.0 / height, bottom = 60.0 / height, gap = 12.0 / height;
  const double panel_height = (top - bottom) / static_cast<double>(n);
  const auto fx = plan.x.factor;

  std::ostringstream gp;
  gp << gnuplot_png_terminal(width, height) << "set output " << gnuplot_string(png.string()) << '\n'
     << "set multiplot title " << gnuplot_string(plan.title) << " font ',13'\n"
     << "set grid\nset format y '%g'\nset xtics nomirror\nset ytics nomirror\n"
     << "set key at screen " << key_x << ", screen 1 left top Left reverse invert noautotitle\n"
     << (plan.log_x ? "set logscale x\n" : "");
  std::size_t first_block = 0, style = 0;
  std::vector<std::size_t> first_style;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = plan.panels[i];
    const double t = top - static_cast<double>(i) * panel_height;
    const bool last = i + 1 == n;
    gp << frame(t, t - panel_height + gap, left, main_right, plan.x_low * fx, plan.x_high * fx, p)
       << "set ylabel " << gnuplot_string(p.y_label) << '\n'
       << (last ? "set xlabel " + gnuplot_string(plan.x_label) + "\nset format x '%g'\n" : "unset xlabel\nset format x ''\n")
       << (plan.log_x ? log_tics(plan.x_low, plan.x_high, last) : "")
       << fmt::format("set key at screen {}, screen {} left top Left reverse invert\n", key_x, t);
    gp << mark_lines(plan, i == 0, (panel_height - gap) * height, (main_right - left) * width);
    // Drawn last to first, the legend inverted back: the first signal asked
    // for lies on top of the others.
    gp << "plot ";
    if (i == 0)
      for (std::size_t k = 0; k < labels.size(); ++k)
        gp << "keyentry with lines lw 1.2 lc rgb '" << mark_colour(k) << "' dt 2 title "
           << gnuplot_string(legend_of(labels[k]))
           << ", \\\n     ";
    first_style.push_back(style);
    for (std::size_t j = p.series.size(); j-- > 0;) {
      const auto& s = p.series[j];
      const std::size_t block = first_block + j, style = first_style.back() + j;
      gp << (j + 1 < p.series.size() ? ", \\\n     " : "") << gnuplot_string(data.string()) << " index " << block;
      if (s.envelope) {  // a light band between two lines of the signal's colour
        const auto source = gnuplot_string(data.string()) + " index " + std::to_string(block);
        gp << " using 1:2:3 with filledcurves fc rgb '" << series_colour(style) << "' fs transparent solid "
           << number_text(band_opacity(p)) << " noborder notitle, \\\n     " << source << " using 1:2 with lines lw 1.5 "
           << line_style(style) << " title " << gnuplot_string(s.legend + " (envelope)") << ", \\\n     " << source
           << " using 1:3 with lines lw 1.5 " << line_style(style) << " notitle";
      } else
        gp << " using 1:2 with " << (s.discrete ? "steps" : "lines") << " lw 1.5 " << line_style(style) << " title "
           << gnuplot_string(s.legend);
    }
    first_block += p.series.size();
    style += p.series.size();
    gp << "\nunset arrow\nunset label\n";
  }
  if (plan.detail) {
    gp << "unset key\nset format y ''\nunset ylabel\n";
    for (std::size_t i = 0; i < n; ++i) {
      const auto& p = plan.panels[i];
      const double t = top - static_cast<double>(i) * panel_height;
      const bool last = i + 1 == n;
      gp << frame(t, t - panel_height + gap, detail_left, right, plan.detail->first * fx, plan.detail->second * fx, p)
         << narrow_tics(plan.detail->first * fx, plan.detail->second * fx)
         << (i == 0 ? "set title 'last periods' font ',10'\n" : "unset title\n")
         << (last ? "set xlabel " + gnuplot_string(plan.x_label) + "\nset format x '%g'\n"
                  : "unset xlabel\nset format x ''\n")
         << "plot ";
      for (std::size_t k = 0; k < p.series.size(); ++k)
        gp << (k ? ", \\\n     " : "") << gnuplot_string(data.string()) << " index " << first_block++
           << " using 1:2 with " << (p.series[k].discrete ? "steps" : "lines") << " lw 1.5 "
           << line_style(first_style[i] + k);
      gp << '\n';
    }
  }
  gp << "unset multiplot\n";
  return gp.str();
}

std::vector<std::string> signal_names(const signal_table& table) {
  std::vector<std::string> names;
  for (const auto& s : table.signals) names.push_back(s.name);
  return names;
}

void write_plot(const signal_table& table, const fs::path& png, const plot_options& options) {
  const auto plan = plan_plot(table, options, png.string());
  draw_png(png, [&](std::ostream& out) { write_plot_data(table, plan, out); },
           [&](const fs::path& data, const fs::path& drawn) { return plot_script(plan, data, drawn); });
}

}  // namespace capfront::output
