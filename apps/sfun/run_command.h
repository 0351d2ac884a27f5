// sfun run: a block diagram from a model file, its logged signals written
// as CSV, MAT-file and PNG plot.
#pragma once

#include "exit_status.h"
#include "study_request.h"
#include "picture_options.h"

#include "cli_forward.h"

#include <cstdint>
#include <string>
#include <vector>

namespace capfront::sfun {

struct run_options {
  std::string model;
  std::string csv, mat, plot;
  std::vector<std::string> signals;
  std::vector<std::string> plugin_path;
  std::vector<std::string> sets;  // --set NAME=VALUE, numbers of the model replaced before it is built
  bool quiet = false;
  std::string max_memory;  // --max-memory, empty for the default budget
  // A Monte Carlo (--mc N) or the model's sweep: the table of runs.
  std::int64_t mc = 0;
  std::uint64_t seed = 1;
  int jobs = 0;
  std::string table;
  bool summary = false;
  std::vector<std::string> limits, histograms, scatters;
  std::vector<double> quantiles;
  analysis::isolation_request isolation;
  double time_limit = 0;  // seconds of wall time, 0 for none
  tools::picture_options pictures;  // --x, --window, --report, --diagram
};

// Exit statuses of sfun run: a model at fault shares exit_user_error with a
// usage error and an output that cannot be written, as both tools answer any
// failure; exit_run_failed when the run stopped, or when any run of a sweep
// or Monte Carlo failed.
enum run_status { run_ok = 0, run_model_error = exit_user_error, run_failed = exit_run_failed };

CLI::App* add_run_command(CLI::App& app, run_options& options);
int run_model(const run_options& options);

}  // namespace capfront::sfun
