// The table of a Monte Carlo or sweep: one row per run, in run order, with
// the values drawn for it, its measurements, and why it failed if it did.
#pragma once

#include "parsing.h"
#include "statistics.h"

#include <cstdint>
#include <filesystem>
#include <optional>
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
  // The unit of each parameter and measurement where it is known ("F",
  // "V"); shorter than the names, or empty, where it is not.
  std::vector<std::string> parameter_units, measurement_units;

  std::size_t failed() const;
  // The values of a parameter or measurement column, one per row; throws
  // std::invalid_argument listing the columns when there is none of that name.
  std::vector<double> column(std::string_view name) const;
  // The unit of a column, "" where it is not known.
  std::string unit_of(std::string_view name) const;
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

// `NAME=LOW:HIGH` from a command line; either bound may be left empty
// (`gain=0.9:`), not both.
struct named_limits {
  std::string name;
  analysis::limits bounds;
};

// PNGs drawn by gnuplot in the signal plots' style: a histogram of one
// column (`bins` 0: the square root of the count, from 5 to 50; counts
// ticked as whole numbers), a scatter of one column against another (the
// points a margin inside the frame). Axes in engineering scale; the limits
// `bounds` gives for a drawn column are dashed lines, the yield inside
// them written beside. Rows with NaN are left out. Errors
// (output::output_error) name the file.
void write_histogram(const run_table& table, std::string_view column, const std::filesystem::path& png, int bins = 0,
                     std::span<const named_limits> bounds = {});
void write_scatter(const run_table& table, std::string_view x, std::string_view y, const std::filesystem::path& png,
                   std::span<const named_limits> bounds = {});

// An axis of a study picture: values times `factor` read in `label`'s unit,
// "peak (mV)", or with the power of 1000 as a factor where the unit is not
// known, "c1 (×1e-12)".
struct study_axis {
  double factor = 1.0;
  std::string label;
  std::string unit;  // as given, "" where not known
};
study_axis study_axis_of(std::span<const double> values, std::string_view column, std::string_view unit);

// The finite values of a column in `bins` bins of equal width from `low`.
struct histogram_bins {
  std::vector<double> values;
  double low = 0.0, width = 0.0;
  std::vector<long> counts;
};
histogram_bins histogram_of(std::span<const double> column, int bins = 0);

// The script that draws `h` (its values those the yield counts) from
// `data` ("x count" lines, x scaled) into `drawn`.
std::string histogram_script(const histogram_bins& h, const study_axis& axis, const std::optional<limits>& limit,
                             std::string_view title, const std::filesystem::path& data,
                             const std::filesystem::path& drawn);

// "yield 97.0 % in [900 mV, 1.1 V]": the fraction of the values inside.
std::string yield_text(std::span<const double> values, const limits& bounds, std::string_view unit = "");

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
