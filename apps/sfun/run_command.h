// sfun run: a block diagram from a model file, its logged signals written
// as CSV, MAT-file and PNG plot.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace capfront::sfun {

struct run_options {
  std::string model;
  std::string csv, mat, plot;
  std::vector<std::string> signals;
  std::vector<std::string> plugin_path;
  bool quiet = false;
};

// Exit statuses of sfun run: a model at fault shares 2 with a usage error
// and an output that cannot be written, as both tools answer any failure.
enum run_status { run_ok = 0, run_model_error = 2, run_failed = 3 };

CLI::App* add_run_command(CLI::App& app, run_options& options);
int run_model(const run_options& options);

}  // namespace capfront::sfun
