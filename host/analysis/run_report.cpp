#include "run_report.h"

#include "output_file.h"
#include "study_request.h"

#include <fmt/format.h>

#include <cmath>

namespace fs = std::filesystem;

namespace capfront::analysis {

std::string runs_title(bool monte_carlo, bool sweep) {
  if (monte_carlo && sweep) return "Monte Carlo runs over a sweep";
  return monte_carlo ? "Monte Carlo runs" : "sweep runs";
}

void add_runs(output::report& report, const run_table& table, const fs::path& scratch,
              std::span<const std::pair<std::string, std::string>> scatters) {
  output::report_table t;
  t.heading = table.title.empty() ? "Runs" : table.title;
  t.header = {"run"};
  for (const auto* names : {&table.parameter_names, &table.measurement_names})
    t.header.insert(t.header.end(), names->begin(), names->end());
  t.header.push_back("failure");
  for (const auto& row : table.rows) {
    if (t.rows.size() == report_run_rows) {
      t.note = fmt::format("the first {} of {} runs; the run table (--table, --mat) has them all", report_run_rows,
                           table.rows.size());
      break;
    }
    std::vector<std::string> cells{std::to_string(row.run)};
    for (const auto* values : {&row.parameters, &row.measurements})
      for (double v : *values) cells.push_back(output::number_text(v));
    cells.push_back(row.failure);
    t.rows.push_back(std::move(cells));
  }
  report.tables.push_back(std::move(t));

  std::size_t drawn = 0;
  const auto draw = [&](const std::string& heading, const auto& how) {
    const auto png = scratch / fmt::format("picture{}.png", drawn++);
    try {
      how(png);
      report.pictures.push_back({heading, png});
    } catch (const output::output_error&) {
      // A column with no finite value has no picture; the table shows why.
    }
  };
  const bool one_sweep = table.parameter_names.size() == 1 && table.title == runs_title(false, true);
  for (const auto& m : table.measurement_names) {
    if (one_sweep)
      draw(fmt::format("{} against {}", m, table.parameter_names[0]),
           [&](const fs::path& png) { write_scatter(table, table.parameter_names[0], m, png); });
    else
      draw(fmt::format("histogram of {}", m), [&](const fs::path& png) { write_histogram(table, m, png); });
  }
  for (const auto& xy : scatters)  // clang 14 lambdas cannot capture a structured binding
    draw(fmt::format("{} against {}", xy.second, xy.first),
         [&](const fs::path& png) { write_scatter(table, xy.first, xy.second, png); });
}

}  // namespace capfront::analysis

namespace capfront::analysis {

void write_runs_report(output::report report, const run_table& table, std::span<const std::string> scatter_requests,
                       const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> scatters;
  for (const auto& s : scatter_requests)
    if (const plot_request r = split_plot_option(s); r.columns.size() == 2) scatters.emplace_back(r.columns[0], r.columns[1]);
  output::scratch_folder scratch;
  add_runs(report, table, scratch.path(), scatters);
  output::write_report(report, file);
}

}  // namespace capfront::analysis
