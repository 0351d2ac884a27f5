// netsim run: simulate a netlist and write its results.
#pragma once

#include "study_request.h"
#include "picture_options.h"

#include "cli_forward.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capfront::netsim {

struct run_options {
  std::string netlist;
  std::optional<std::string> csv, raw, mat, plot;
  std::vector<std::string> signals;
  std::vector<std::string> plugin_path;
  std::vector<std::string> params;  // --param NAME=VALUE, as a .tol names NAME
  bool quiet = false;
  std::optional<std::string> max_memory;  // --max-memory, else the default budget
  // Monte Carlo and .step: the run table and what to make of it.
  std::optional<std::int64_t> mc;
  std::uint64_t seed = 1;
  int jobs = 0;
  std::optional<std::string> table;
  bool summary = false;
  std::vector<double> quantiles;
  std::vector<std::string> limits, histograms, scatters;
  analysis::isolation_request isolation;
  double time_limit = 0;  // seconds of wall time, 0 for none
  tools::picture_options pictures;  // --x, --window, --report, --diagram
  // Test switches, 0 for off: the n-th call of a component method writes
  // NaN, the n-th handle-giving engine operation of each component instance
  // fails, the n-th pmf_calloc fails.
  long nan_at_call = 0;
  int fail_operation = 0;
  long fail_allocation = 0;
};

// Declares the `run` subcommand on `app`, filling `options`.
CLI::App* add_run_command(CLI::App& app, run_options& options);

// Runs it; returns the exit status (0, 2 for a netlist error, 3 for a
// solver failure, in a Monte Carlo or sweep of some runs) with any message
// on standard error.
int run(const run_options& options);

}  // namespace capfront::netsim
