// sfun run's HTML report (--report): one run's logged signals, or the table
// of a sweep's or Monte Carlo's runs, with the model's text.
#pragma once

#include "run_command.h"
#include "run_table.h"
#include "study_request.h"
#include "signal_table.h"

#include <string>

namespace capfront::sfun {

// The plot options of --signals (else the model's plot_signals), --x and --window.
output::plot_options plot_options_for(const run_options& options, const std::vector<std::string>& model_signals);

void write_run_report(const run_options& options, const std::string& title, const output::signal_table& table,
                      const std::string& measurement_lines, const std::string& summary, const std::string& csv);

void write_runs_report(const run_options& options, const std::string& title, const analysis::run_table& table,
                       const std::string& summary, const analysis::study_outputs& outputs);

}  // namespace capfront::sfun
