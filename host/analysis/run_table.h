// The table of a Monte Carlo or sweep: one row per run, in run order, with
// the values drawn for it, its measurements, and why it failed if it did.
#pragma once

#include "parsing.h"
#include "statistics.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::analysis {

struct run_row {
  std::int64_t run = 0;
  std::vector<double> parameters;    // one per parameter name, as drawn
  std::vector<double> measurements;  // one per measurement name; NaN where not measured
  std::string failure;               // empty for a run that completed
  std::string report;                // what the run would print on its own (its measurement lines)
};

struct run_table {
  std::vector<std::string> parameter_names;
  std::vector<std::string> measurement_names;
  std::vector<run_row> rows;
  std::string title;  // what the runs are (runs_title in run_report.h); the MAT-file and report say so

  std::size_t failed() const;
  // The values of a parameter or measurement column, one per row; throws
  // std::invalid_argument listing the columns when there is none of that name.
  std::vector<double> column(std::string_view name) const;
};

// CSV: the header `run`, the parameter names, the measurement names and
// `failure`; then one row per run, numbers as short as read back the same, NaN
// as "nan", the failure message quoted where it needs to be.
void write_runs_csv(const run_table& table, std::ostream& out, std::string_view where);
void write_runs_csv(const run_table& table, const std::filesystem::path& file);

// MAT (version 5): the vector `run`, one column vector per parameter and
// measurement (named as MATLAB allows, with `signal_names` and
// `signal_variables` giving the names as written), and `failure`, a cell
// array of the messages (empty for a run that completed).
void write_runs_mat(const run_table& table, const std::filesystem::path& file);

// PNGs drawn by gnuplot: a histogram of one column (`bins` 0: the square
// root of the count, from 5 to 50), a scatter of one column against another.
// Rows with NaN are left out. Errors (output::output_error) name the file.
void write_histogram(const run_table& table, std::string_view column, const std::filesystem::path& png, int bins = 0);
void write_scatter(const run_table& table, std::string_view x, std::string_view y, const std::filesystem::path& png);

// `NAME=LOW:HIGH` from a command line; either bound may be left empty
// (`gain=0.9:`), not both.
struct named_limits {
  std::string name;
  analysis::limits bounds;
};
parsed<named_limits> parse_limits(std::string_view text, const number_reader& number);

// One line for each column:
//   NAME: n = 998, failed = 2, mean = ..., sd = ..., min = ..., max = ...,
//   q5% = ..., q95% = ...[, yield = 0.97 in [low, high]]
// with the quantiles asked for (fractions, printed as percentages) and a
// yield where limits name the column. Throws std::invalid_argument for a
// limit on a column the table lacks.
std::string summary_lines(const run_table& table, std::span<const double> quantiles,
                          std::span<const named_limits> bounds);

}  // namespace capfront::analysis
