// Histograms and scatter plots of a run table's columns, drawn by gnuplot
// in the style of the signal plots: engineering scales, a grid, limits as
// lines with the yield inside them written beside.
#include "run_table.h"

#include "gnuplot.h"
#include "output_file.h"
#include "plot_layout.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace capfront::analysis {
namespace {

// The header promises that plotting errors name the file, so the lookup error from column() is
// rethrown as an output_error with the PNG path in front. The list of known columns in its message
// is kept.
std::vector<double> column_for_plot(const run_table& table, std::string_view name, const fs::path& png) {
  try {
    return table.column(name);
  } catch (const std::invalid_argument& e) {
    throw output::output_error(fmt::format("{}: {}", png.string(), e.what()));
  }
}

// The bounds given for a column, if any.
std::optional<limits> limits_of(std::span<const named_limits> bounds, std::string_view column) {
  // The first entry for a column wins, so a second pair of limits on the same name is not drawn.
  // summary_lines differs here: it prints a yield for each matching entry.
  for (const auto& b : bounds)
    if (b.name == column) return b.bounds;
  return std::nullopt;
}

// Both scripts start with these settings, and the text ends in a newline so that callers can
// append whole commands. Titles and paths go through gnuplot_string, since column names and file
// names may hold characters that gnuplot would read as syntax.
std::string common_lines(const fs::path& drawn, std::string_view title) {
  return output::gnuplot_png_terminal(1000, 600) + "set output " + output::gnuplot_string(drawn.string()) +
         "\nset title " + output::gnuplot_string(title) + " font ',13'\nset grid\nset xtics nomirror\nset ytics nomirror\n"
         "unset key\nset lmargin at screen 0.1\nset rmargin at screen 0.93\nset bmargin at screen 0.12\n";
}

}  // namespace

// One factor serves the whole axis, chosen from the largest finite magnitude. Points, bin widths
// and limits must all be multiplied by this same factor, or they no longer line up. NaN and
// infinite values are skipped; with no finite value the scale is chosen for 0.
study_axis study_axis_of(std::span<const double> values, std::string_view column, std::string_view unit) {
  double largest = 0.0;
  for (double v : values)
    if (std::isfinite(v)) largest = std::max(largest, std::abs(v));
  study_axis a;
  a.unit = unit;
  if (!unit.empty()) {
    const auto s = output::engineering_scale(largest, unit);
    a.factor = s.factor;
    a.label = output::axis_label(column, unit, s);
    return a;
  }
  // No unit known: the power of 1000 goes into the label as a factor.
  const auto s = output::engineering_scale(largest, "?");
  // The label shows the inverse of the factor: values multiplied by 1e12 are labelled (×1e-12),
  // which is what a tick must be multiplied by to give the stored value.
  a.factor = s.factor;
  a.label = s.factor == 1.0 ? std::string(column) : fmt::format("{} (×{})", column, output::number_text(1.0 / s.factor));
  return a;
}

// Takes values and bounds as stored, not scaled for an axis. The two must be in the same scale,
// because they are compared directly.
std::string yield_text(std::span<const double> values, const limits& bounds, std::string_view unit) {
  const auto y = yield(values, bounds);
  const auto bound = [&](std::optional<double> v, const char* none) {
    if (!v) return std::string(none);
    const auto text = output::engineering_number(*v);
    // A number that already has a space, such as "900 m", takes the unit directly and reads "900
    // mV"; a bare "5" gets a space first, "5 V". The unit "1" means a plain ratio and is not
    // written.
    return unit.empty() || unit == "1" ? text : text + (text.find(' ') == std::string::npos ? " " : "") + std::string(unit);
  };
  std::string range = fmt::format("[{}, {}]", bound(bounds.low, "-inf"), bound(bounds.high, "inf"));
  return fmt::format("yield {:.1f} % in {}", 100.0 * y, range);
}

// With no finite value the result has no counts and zero width, so callers test `values` for empty
// before they use the bins.
histogram_bins histogram_of(std::span<const double> column, int bins) {
  histogram_bins h;
  for (double v : column)
    if (std::isfinite(v)) h.values.push_back(v);
  if (h.values.empty()) return h;
  // Zero or a negative number asks for the automatic count: 100 values give 10 bins, 9 values give
  // 5 rather than 3, and 10000 give 50 rather than 100.
  if (bins <= 0) bins = std::clamp(static_cast<int>(std::ceil(std::sqrt(h.values.size()))), 5, 50);
  auto [low_it, high_it] = std::minmax_element(h.values.begin(), h.values.end());
  h.low = *low_it;
  double high = *high_it;
  if (h.low == high) {  // one value: a bar of some width around it
    // Equal values would give a width of zero and a division by zero when they are binned. If all
    // are 2.0, half is 0.002 and the span is 1.998 to 2.002; if all are 0, it is -0.5 to 0.5.
    const double half = h.low != 0.0 ? std::abs(h.low) * 1e-3 : 0.5;
    h.low -= half;
    high += half;
  }
  h.width = (high - h.low) / bins;
  h.counts.assign(static_cast<std::size_t>(bins), 0);
  // A value on an inner edge belongs to the bin above it, and the largest value would land one
  // past the end. With 5 bins from 0 to 10 the width is 2, so 10 gives index 5, which is held to
  // 4.
  for (double v : h.values) ++h.counts[std::min(static_cast<std::size_t>((v - h.low) / h.width), h.counts.size() - 1)];
  return h;
}

namespace {

// A limit drawn as a dashed line across the frame, with the yield beside
// the first one.
std::string limit_lines(const limits& bounds, double factor, bool vertical, const std::string& yield) {
  std::ostringstream gp;
  bool named = false;
  for (const auto& bound : {bounds.low, bounds.high}) {
    if (!bound) continue;
    // The bound is in stored units while the frame is in scaled ones, so it needs the axis factor.
    const auto at = output::number_text(*bound * factor);
    if (vertical)
      gp << "set arrow from " << at << ", graph 0 to " << at << ", graph 1 nohead front lw 1.5 lc rgb '#d62728' dt 2\n";
    else
      gp << "set arrow from graph 0, first " << at << " to graph 1, first " << at
         << " nohead front lw 1.5 lc rgb '#d62728' dt 2\n";
    // The yield covers both bounds, so it is written once: beside the low line, or beside the high
    // one when there is no low bound.
    if (!named)
      gp << "set label " << output::gnuplot_string(yield) << " at "
         << (vertical ? at + ", graph 0.95 offset 0.5,0" : "graph 0.02, first " + at + " offset 0,0.7")
         << " front textcolor rgb '#d62728'\n";
    named = true;
  }
  return gp.str();
}

// Counts are whole: ticks at a whole step, about six of them.
std::string count_tics(long most) {
  // The step is 1, 2, 5 or 10 times a power of ten. The floor of 1 keeps it whole for small
  // counts. For a highest count of 40, rough is 6.67 and decade 1, so the step is 10.
  const double rough = std::max(1.0, static_cast<double>(most) / 6.0), decade = std::pow(10.0, std::floor(std::log10(rough)));
  const double step = rough <= decade ? decade : rough <= 2 * decade ? 2 * decade : rough <= 5 * decade ? 5 * decade : 10 * decade;
  // The top leaves at least a tenth of headroom and is rounded up to a tick: 40 becomes 44, then
  // 50.
  return fmt::format("set ytics 0, {}\nset format y '%.0f'\nset yrange [0:{}]\n", output::number_text(step),
                     output::number_text(std::ceil(static_cast<double>(most) * 1.1 / step) * step));
}

}  // namespace

// The bars come from low, width and counts; `values` serves the yield text only and may hold more
// than was binned. `counts` must not be empty, as its largest element is read.
std::string histogram_script(const histogram_bins& h, const study_axis& axis, const std::optional<limits>& limit,
                             std::string_view title, const fs::path& data, const fs::path& drawn) {
  const auto unit = axis.unit;
  // The bins' span, a bin's width more on each side, and the limits.
  double from = h.low - h.width, to = h.low + (static_cast<double>(h.counts.size()) + 1.0) * h.width;
  // A limit outside the data widens the range, so that its line stays in the frame. With bins from
  // 0.95 of width 0.01 and a low limit of 0.9, the axis starts at 0.89 instead of 0.94.
  if (limit && limit->low) from = std::min(from, *limit->low - h.width);
  if (limit && limit->high) to = std::max(to, *limit->high + h.width);
  std::ostringstream gp;
  // The plot command must come last, because gnuplot applies the settings made before it. The
  // range is worked out in stored units and scaled only here.
  gp << common_lines(drawn, title) << "set xlabel " << output::gnuplot_string(axis.label) << "\nset ylabel 'runs'\n"
     << count_tics(*std::max_element(h.counts.begin(), h.counts.end())) << "set xrange ["
     << output::number_text(from * axis.factor) << ':' << output::number_text(to * axis.factor)
     << "]\nset format x '%g'\nset style fill solid 0.6 border -1\nset boxwidth "
     << output::number_text(h.width * axis.factor) << " absolute\n"
     << (limit ? limit_lines(*limit, axis.factor, true, yield_text(h.values, *limit, unit)) : "") << "plot "
     << output::gnuplot_string(data.string()) << " using 1:2 with boxes lc rgb '#1f77b4'\n";
  return gp.str();
}

void write_histogram(const run_table& table, std::string_view column, const fs::path& png, int bins,
                     std::span<const named_limits> bounds) {
  const auto values = column_for_plot(table, column, png);
  const auto h = histogram_of(values, bins);
  if (h.values.empty()) throw output::output_error(fmt::format("{}: '{}' has no value to draw", png.string(), column));
  const auto axis = study_axis_of(h.values, column, table.unit_of(column));
  auto limit = limits_of(bounds, column);
  output::draw_png(
      png,
      [&](std::ostream& out) {
        // gnuplot centres a box on its x value, so each line holds the middle of a bin, not its
        // lower edge.
        for (std::size_t b = 0; b < h.counts.size(); ++b)
          out << output::number_text((h.low + (static_cast<double>(b) + 0.5) * h.width) * axis.factor) << ' '
              << h.counts[b] << '\n';
      },
      [&](const fs::path& data, const fs::path& drawn) {
        // The yield of all runs: a failed one fails.
        auto counted = h;
        // The bins hold finite values only, so the full column is put back for the yield. The
        // title still counts the finite ones.
        counted.values = values;
        return histogram_script(counted, axis, limit, fmt::format("{}: {} runs", column, h.values.size()), data, drawn);
      });
}

void write_scatter(const run_table& table, std::string_view x, std::string_view y, const fs::path& png,
                   std::span<const named_limits> bounds) {
  auto xs = column_for_plot(table, x, png), ys = column_for_plot(table, y, png);
  std::size_t shown = 0;
  // The same test decides below which points are written, so the title's number matches the points
  // drawn.
  for (std::size_t k = 0; k < xs.size(); ++k) shown += std::isfinite(xs[k]) && std::isfinite(ys[k]);
  if (shown == 0)
    throw output::output_error(fmt::format("{}: no run has values of both '{}' and '{}'", png.string(), x, y));
  // Scales, and the yields further down, use the whole column, including values whose partner in
  // the other column is missing.
  const auto ax = study_axis_of(xs, x, table.unit_of(x)), ay = study_axis_of(ys, y, table.unit_of(y));
  const auto x_limit = limits_of(bounds, x), y_limit = limits_of(bounds, y);
  output::draw_png(
      png,
      [&](std::ostream& out) {
        for (std::size_t k = 0; k < xs.size(); ++k)
          if (std::isfinite(xs[k]) && std::isfinite(ys[k]))
            out << output::number_text(xs[k] * ax.factor) << ' ' << output::number_text(ys[k] * ay.factor) << '\n';
      },
      [&](const fs::path& data, const fs::path& drawn) {
        std::ostringstream gp;
        // Points a margin inside the frame, never on it.
        gp << common_lines(drawn, fmt::format("{} against {}: {} runs", y, x, shown)) << "set xlabel "
           << output::gnuplot_string(ax.label) << "\nset ylabel " << output::gnuplot_string(ay.label)
           << "\nset format x '%g'\nset format y '%g'\nset offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05\n"
           << (x_limit ? limit_lines(*x_limit, ax.factor, true, yield_text(xs, *x_limit, ax.unit)) : "")
           << (y_limit ? limit_lines(*y_limit, ay.factor, false, yield_text(ys, *y_limit, ay.unit)) : "") << "plot "
           << output::gnuplot_string(data.string()) << " using 1:2 with points pointtype 7 pointsize 0.7 lc rgb '#1f77b4'\n";
        return gp.str();
      });
}

}  // namespace capfront::analysis
