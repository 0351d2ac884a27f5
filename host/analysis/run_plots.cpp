// Histograms and scatter plots of a run table's columns, drawn by gnuplot.
#include "run_table.h"

#include "gnuplot.h"
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace capfront::analysis {
namespace {

std::vector<double> column_for_plot(const run_table& table, std::string_view name, const fs::path& png) {
  try {
    return table.column(name);
  } catch (const std::invalid_argument& e) {
    throw output::output_error(fmt::format("{}: {}", png.string(), e.what()));
  }
}

std::string common_lines(const fs::path& drawn, std::string_view title) {
  return output::png_terminal(drawn) + "set title " + output::gnuplot_string(title) +
         "\nset grid\nset format x '%g'\nset format y '%g'\nunset key\n";
}

}  // namespace

void write_histogram(const run_table& table, std::string_view column, const fs::path& png, int bins) {
  std::vector<double> values;
  for (double v : column_for_plot(table, column, png))
    if (std::isfinite(v)) values.push_back(v);
  if (values.empty()) throw output::output_error(fmt::format("{}: '{}' has no value to draw", png.string(), column));
  if (bins <= 0) bins = std::clamp(static_cast<int>(std::ceil(std::sqrt(values.size()))), 5, 50);
  auto [low_it, high_it] = std::minmax_element(values.begin(), values.end());
  double low = *low_it, high = *high_it;
  if (low == high) {  // one value: a bar of some width around it
    double half = low != 0.0 ? std::abs(low) * 1e-3 : 0.5;
    low -= half;
    high += half;
  }
  double width = (high - low) / bins;
  std::vector<long> counts(static_cast<std::size_t>(bins), 0);
  for (double v : values)
    ++counts[std::min(static_cast<std::size_t>((v - low) / width), counts.size() - 1)];

  output::draw_png(
      png,
      [&](std::ostream& out) {
        for (std::size_t b = 0; b < counts.size(); ++b)
          out << output::number_text(low + (static_cast<double>(b) + 0.5) * width) << ' ' << counts[b] << '\n';
      },
      [&](const fs::path& data, const fs::path& drawn) {
        std::ostringstream gp;
        gp << common_lines(drawn, fmt::format("{}: {} runs", column, values.size()))
           << "set xlabel " << output::gnuplot_string(column) << "\nset ylabel 'runs'\nset yrange [0:*]\nset offsets 0, 0, graph 0.05, 0\n"
           << "set style fill solid 0.6 border -1\nset boxwidth " << output::number_text(width) << " absolute\n"
           << "plot " << output::gnuplot_string(data.string()) << " using 1:2 with boxes\n";
        return gp.str();
      });
}

void write_scatter(const run_table& table, std::string_view x, std::string_view y, const fs::path& png) {
  auto xs = column_for_plot(table, x, png), ys = column_for_plot(table, y, png);
  std::size_t shown = 0;
  for (std::size_t k = 0; k < xs.size(); ++k) shown += std::isfinite(xs[k]) && std::isfinite(ys[k]);
  if (shown == 0)
    throw output::output_error(fmt::format("{}: no run has values of both '{}' and '{}'", png.string(), x, y));
  output::draw_png(
      png,
      [&](std::ostream& out) {
        for (std::size_t k = 0; k < xs.size(); ++k)
          if (std::isfinite(xs[k]) && std::isfinite(ys[k]))
            out << output::number_text(xs[k]) << ' ' << output::number_text(ys[k]) << '\n';
      },
      [&](const fs::path& data, const fs::path& drawn) {
        std::ostringstream gp;
        gp << common_lines(drawn, fmt::format("{} against {}: {} runs", y, x, shown))
           << "set xlabel " << output::gnuplot_string(x) << "\nset ylabel " << output::gnuplot_string(y) << '\n'
           << "plot " << output::gnuplot_string(data.string()) << " using 1:2 with points pointtype 7 pointsize 0.6\n";
        return gp.str();
      });
}

}  // namespace capfront::analysis
