// The trim heat map: log10 of the output's magnitude over the grid of trim
// codes, drawn by gnuplot, with the optimum marked.
#include "gnuplot.h"
#include "output_file.h"
#include "table_writers.h"
#include "trim.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace capfront::sfun {
namespace {

namespace fs = std::filesystem;

// About 400 codes a side at the most: a finer grid adds nothing to see.
// The optimum is marked in a colour the palette does not use.
constexpr int64_t codes_per_side = 400;

}  // namespace

void plot_trim(trim_evaluator& evaluate, int64_t max_code, const trim_point& optimum, const fs::path& png) {
  const std::string where = png.string();
  const int64_t step = std::max<int64_t>(1, (max_code + codes_per_side) / codes_per_side);
  std::vector<int64_t> codes;
  for (int64_t c = 0; c <= max_code; c += step) codes.push_back(c);

  // A magnitude of 0 has no logarithm: it is drawn a decade below the least
  // one that has.
  std::vector<double> level;
  double least = std::numeric_limits<double>::infinity();
  for (int64_t c1 : codes)
    for (int64_t c2 : codes) {
      const double m = std::abs(evaluate(c1, c2));
      level.push_back(m);
      if (m > 0 && std::isfinite(m)) least = std::min(least, m);
    }
  const double floor_level = std::isfinite(least) ? std::log10(least) - 1.0 : 0.0;

  output::scratch_folder scratch;
  const auto data = scratch.path() / "grid.txt", marker = scratch.path() / "optimum.txt",
             script_file = scratch.path() / "heat.gp", drawn = scratch.path() / "heat.png";
  try {
    output::write_file(data, [&](std::ostream& out) {
      size_t i = 0;
      for (int64_t c1 : codes) {
        for (int64_t c2 : codes) {
          const double m = level[i++];
          if (!std::isnan(m))
            out << c1 << ' ' << c2 << ' ' << output::number_text(m > 0 ? std::log10(m) : floor_level) << '\n';
        }
        out << '\n';
      }
    });
    output::write_file(marker, [&](std::ostream& out) { out << optimum.code_1 << ' ' << optimum.code_2 << '\n'; });
    const double half = double(step) / 2.0;
    output::write_file(script_file, [&](std::ostream& out) {
      out << output::gnuplot_png_terminal(900, 800) << "set output " << output::gnuplot_string(drawn.string()) << '\n'
          << "set title " << output::gnuplot_string(fmt::format(
                 "{}: log10 |front_end_output| over the trim codes{}", evaluate.block().label(),
                 step > 1 ? fmt::format(" (every {} codes)", step) : std::string())) << '\n'
          << "set xlabel 'trim_code_1'\nset ylabel 'trim_code_2'\nset cblabel 'log10 |front_end_output|'\n"
          << "set palette defined (0 '#0b0b3b', 1 '#1f78b4', 2 '#33a02c', 3 '#ffff99', 4 '#e31a1c')\n"
          << "set size ratio -1\nset tics out\nset key above\n"
          << fmt::format("set xrange [{}:{}]\nset yrange [{}:{}]\n", -half, double(codes.back()) + half, -half,
                         double(codes.back()) + half)
          << "plot " << output::gnuplot_string(data.string()) << " using 1:2:3 with image notitle, \\\n     "
          << output::gnuplot_string(marker.string())
          << " using 1:2 with points pointtype 6 pointsize 2.5 linewidth 3 linecolor rgb 'magenta' title "
          << output::gnuplot_string(fmt::format("optimum ({}, {})", optimum.code_1, optimum.code_2)) << '\n';
    });
  } catch (const output::output_error& e) {
    throw output::output_error(fmt::format("{}: {}", where, e.what()));
  }
  output::draw_with_gnuplot(script_file, drawn, png, where);
}

}  // namespace capfront::sfun
