// The runs of a sweep or Monte Carlo in an HTML report: the run table, the
// statistics of every column (as --summary prints them, with the yield
// inside each --limit), and, drawn by the page so that they zoom, a
// histogram of every measurement (of a sweep over one value: each
// measurement against it) and the scatter plots asked for.
#pragma once

#include "html_report.h"
#include "run_table.h"
#include "study_request.h"

#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace capfront::analysis {

// How a table of runs is titled: "Monte Carlo runs", "sweep runs" or
// "Monte Carlo runs over a sweep".
std::string runs_title(bool monte_carlo, bool sweep);

// Adds the table, its statistics and its charts to `report`; `outputs`
// gives the scatters asked for, the quantiles (5, 50 and 95 % where none
// are) and the limits.
void add_runs(output::report& report, const run_table& table, const study_outputs& outputs);

// Adds the runs to `report` (whose picture of a diagram, if any, stays)
// and writes it to `file`.
void write_runs_report(output::report report, const run_table& table, const study_outputs& outputs,
                       const std::filesystem::path& file);

// Rows shown in a report's run table; the CSV or MAT-file has them all.
inline constexpr std::size_t report_run_rows = 2000;

}  // namespace capfront::analysis
