// What a command line asks of a study (a sweep, a Monte Carlo, or both), and
// the checking of all of it before the first run: a bad limit, an unknown
// column or an output named twice fails at once, not after thousands of runs.
#pragma once

#include "parsing.h"
#include "run_table.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace capfront::analysis {

// Running each run in a child process of its own (--isolate): a run that
// crashes, exits or overruns its time fails alone.
struct isolation_request {
  bool isolate = false;
  std::optional<double> time_limit;          // seconds a child may take; none: no limit
  std::optional<std::int64_t> child_run;     // set in a child: the one run it does
  std::vector<std::string> command;          // the tool's own command line, repeated for each child
};

struct study_request {
  std::optional<std::int64_t> monte_carlo;  // --mc N
  std::uint64_t seed = 1;
  int jobs = 0;
  bool quiet = false;
  isolation_request isolation;
  std::string table, mat;  // empty: not asked for
  bool summary = false;
  std::vector<double> quantiles;
  std::vector<std::string> limits, histograms, scatters;
  std::string max_memory;  // --max-memory as given; empty: the default budget
};

// A study's command line at fault, found before any run.
struct study_usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Throws study_usage_error when a single run (no sweep, no --mc) is given an
// option that only a study has.
void refuse_study_options(const study_request& request);

struct plot_request {
  std::vector<std::string> columns;  // one for a histogram, two (x, y) for a scatter
  std::filesystem::path png;
};

// "NAME=FILE.png" or "X,Y=FILE.png" as written: the names before the '='
// (split at each comma) and the file after it; neither without an '='.
plot_request split_plot_option(const std::string& text);

// The outputs of a study, checked.
struct study_outputs {
  std::filesystem::path table, mat;  // empty: not written
  bool table_on_standard_output = false;
  bool summary = false;
  std::vector<double> quantiles;
  std::vector<named_limits> limits;
  std::vector<plot_request> histograms, scatters;
};

// Checks every option against the table's columns (`shape`): limits read
// with `number`, columns that exist, quantiles from 0 to 1 (that no output
// replaces an input or another output, the tool checks with run_files.h).
// `table_by_default`: the table goes to standard output when neither
// --table nor --mat names a file. Throws study_usage_error.
study_outputs check_study_request(const study_request& request, const run_table& shape, const number_reader& number,
                                  bool table_by_default);

}  // namespace capfront::analysis
