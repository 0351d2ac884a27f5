// Plots of a table as PNG, drawn by gnuplot run as a program: no shell, the
// script and the data in a scratch folder, its exit status and its
// complaints checked.
#include "output_file.h"
#include "table_writers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

extern char** environ;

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

// A gnuplot single-quoted string: only the quote itself needs doubling.
std::string gnuplot_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out + "'";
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
  gp << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
        "  set terminal pngcairo size 1000,600 noenhanced font ',11'\n"
        "} else {\n"
        "  set terminal png size 1000,600 noenhanced\n"
        "}\n"
     << "set output " << gnuplot_string(png.string()) << '\n'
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

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `gnuplot -d SCRIPT` (-d: no start-up file of the user's), its
// standard error into `errors`; returns its exit status.
int run_gnuplot(const fs::path& script_file, const fs::path& errors, std::string_view where) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = "gnuplot", defaults = "-d", path = script_file.string();
  char* argv[] = {program.data(), defaults.data(), path.data(), nullptr};
  pid_t pid = 0;
  int failed = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed == ENOENT)
    throw output_error(fmt::format("{}: gnuplot is not on PATH (install gnuplot-nox to draw plots)", where));
  if (failed != 0) throw output_error(fmt::format("{}: cannot run gnuplot: {}", where, std::strerror(failed)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw output_error(fmt::format("{}: lost track of gnuplot: {}", where, std::strerror(errno)));
  if (WIFSIGNALED(status))
    throw output_error(fmt::format("{}: gnuplot was killed by signal {}", where, WTERMSIG(status)));
  return WEXITSTATUS(status);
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
             drawn = scratch.path() / "plot.png", errors = scratch.path() / "gnuplot.err";
  try {
    write_data(table, chosen, options.log_x, data);
    write_file(script_file, [&](std::ostream& out) { out << script(table, chosen, options, data, drawn); });
  } catch (const output_error& e) {
    throw output_error(fmt::format("{}: {}", where, e.what()));
  }

  int status = run_gnuplot(script_file, errors, where);
  std::string complaints = read_text(errors);
  while (!complaints.empty() && complaints.back() == '\n') complaints.pop_back();
  std::error_code ec;
  if (status != 0 || fs::file_size(drawn, ec) == 0 || ec)
    throw output_error(fmt::format("{}: gnuplot failed (exit status {}){}{}", where, status,
                                   complaints.empty() ? "" : ": ", complaints));
  // A plot that was drawn but drew a warning (say, a signal with no finite
  // value) is kept; the user sees why it may look empty.
  if (!complaints.empty()) std::cerr << where << ": gnuplot: " << complaints << '\n';
  copy_out(drawn, png);
}

}  // namespace capfront::output
