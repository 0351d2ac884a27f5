// The runs of a sweep or Monte Carlo in an HTML report: the run table, a
// histogram of every measurement (of a sweep over one value: each
// measurement against it), and the scatter plots asked for.
#pragma once

#include "html_report.h"
#include "run_table.h"

#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace capfront::analysis {

// How a table of runs is titled: "Monte Carlo runs", "sweep runs" or
// "Monte Carlo runs over a sweep".
std::string runs_title(bool monte_carlo, bool sweep);

// Adds the table and its pictures to `report`; the pictures are drawn into
// `scratch`, which must last until the report is written. `scatters` are
// (x column, y column) pairs.
void add_runs(output::report& report, const run_table& table, const std::filesystem::path& scratch,
              std::span<const std::pair<std::string, std::string>> scatters = {});

// Adds the runs to `report` (whose picture of a diagram, if any, stays
// first) and writes it to `file`; `scatter_requests` are the tool's
// "X,Y=FILE.png" options, drawn into the page as well.
void write_runs_report(output::report report, const run_table& table, std::span<const std::string> scatter_requests,
                       const std::filesystem::path& file);

// Rows shown in a report's run table; the CSV or MAT-file has them all.
inline constexpr std::size_t report_run_rows = 2000;

}  // namespace capfront::analysis
