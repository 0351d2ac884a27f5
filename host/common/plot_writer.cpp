// Plots of a table as PNG, drawn by gnuplot (gnuplot.h).
#include "gnuplot.h"
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace capfront::output {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The signals to draw, by the exact name or else by the name in any case.
std::vector<std::size_t> chosen_signals(const signal_table& table, const plot_options& options,
                                        std::string_view where) {
  std::vector<std::size_t> chosen;
  if (options.signals.empty()) {
    for (std::size_t k = 0; k < table.signals.size(); ++k) chosen.push_back(k);
    return chosen;
  }
  for (const auto& wanted : options.signals) {
    std::size_t found = table.signals.size();
    for (std::size_t k = 0; k < table.signals.size() && found == table.signals.size(); ++k)
      if (table.signals[k].name == wanted) found = k;
    for (std::size_t k = 0; k < table.signals.size() && found == table.signals.size(); ++k)
      if (lower(table.signals[k].name) == lower(wanted)) found = k;
    if (found == table.signals.size())
      throw output_error(fmt::format("{}: no signal '{}' to plot; the table has: {}", where, wanted,
                                     fmt::join(signal_names(table), ", ")));
    chosen.push_back(found);
  }
  return chosen;
}

// One row per point: x, then each chosen signal (a complex one as its
// magnitude). A log axis has no place for x <= 0, so those rows are left out.
void write_data(const signal_table& table, const std::vector<std::size_t>& chosen, bool log_x, const fs::path& file) {
  write_file(file, [&](std::ostream& out) {
    std::string line;
    for (std::size_t row = 0; row < table.rows() && out; ++row) {
      if (log_x && !(table.x[row] > 0.0)) continue;
      line = number_text(table.x[row]);
      for (std::size_t k : chosen) {
        const auto& s = table.signals[k];
        line += ' ';
        line += number_text(s.complex ? std::abs(std::complex<double>(s.re[row], s.im[row])) : s.re[row]);
      }
      out << line << '\n';
    }
  });
}

std::string script(const signal_table& table, const std::vector<std::size_t>& chosen, const plot_options& options,
                   const fs::path& data, const fs::path& png) {
  bool all_complex = true;
  for (std::size_t k : chosen) all_complex = all_complex && table.signals[k].complex;
  std::ostringstream gp;
  // noenhanced: names such as "n1.i_L" are shown as written, not as subscripts.
  gp << gnuplot_png_terminal(1000, 600) << "set output " << gnuplot_string(png.string()) << '\n'
     << "set title " << gnuplot_string(options.title.empty() ? table.title : options.title) << '\n'
     << "set xlabel " << gnuplot_string(table.x_name) << '\n'
     << (all_complex ? "set ylabel 'magnitude'\n" : "")
     << "set grid\n"
        "set autoscale xfix\n"
        "set format x '%g'\n"
        "set format y '%g'\n"
        "set key top right box opaque\n"
     << (options.log_x ? "set logscale x\n" : "") << "plot ";
  for (std::size_t column = 0; column < chosen.size(); ++column)
    gp << (column ? ", \\\n     " : "") << gnuplot_string(data.string()) << " using 1:" << column + 2
       << " with lines linewidth 1.5 title " << gnuplot_string(table.signals[chosen[column]].name);
  gp << '\n';
  return gp.str();
}

}  // namespace

std::vector<std::string> signal_names(const signal_table& table) {
  std::vector<std::string> names;
  for (const auto& s : table.signals) names.push_back(s.name);
  return names;
}

void write_plot(const signal_table& table, const fs::path& png, const plot_options& options) {
  const std::string where = png.string();
  check_columns(table, where);
  auto chosen = chosen_signals(table, options, where);
  if (chosen.empty()) throw output_error(fmt::format("{}: the table has no signals to plot", where));
  if (table.rows() == 0) throw output_error(fmt::format("{}: the table has no rows to plot", where));
  if (options.log_x && std::none_of(table.x.begin(), table.x.end(), [](double x) { return x > 0.0; }))
    throw output_error(fmt::format("{}: a log axis needs some {} above 0", where, table.x_name));

  scratch_folder scratch;
  const auto data = scratch.path() / "data.txt", script_file = scratch.path() / "plot.gp",
             drawn = scratch.path() / "plot.png";
  try {
    write_data(table, chosen, options.log_x, data);
    write_file(script_file, [&](std::ostream& out) { out << script(table, chosen, options, data, drawn); });
  } catch (const output_error& e) {
    throw output_error(fmt::format("{}: {}", where, e.what()));
  }

  draw_with_gnuplot(script_file, drawn, png, where);
}

}  // namespace capfront::output
