// netsim run's HTML report (--report) and what it shares with the run: the
// summary line, the file of each analysis, the plot options.
#pragma once

#include "netlist.h"
#include "run.h"
#include "run_table.h"
#include "study_request.h"
#include "simulation.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace capfront::netsim {

// Seconds of wall time since `began`.
double seconds_since(std::chrono::steady_clock::time_point began);

// "7824 steps, 111 rejected, ... 0.135 s"
std::string summary_line(const circuit::run_statistics& stats, double wall_seconds);

// With several analyses of tables, `given` with the analysis before its
// extension (out.tran.csv).
std::filesystem::path file_for(const std::string& given, const std::string& kind, bool several);

// --signals, --x and --window; an AC analysis as a Bode plot.
output::plot_options plot_options_for(const run_options& options, const std::string& kind);

// The report of one run: every analysis with a table as a plot, the
// operating point as a table, the measurement lines and the summary.
void write_run_report(const run_options& options, const circuit::netlist& netlist,
                      const circuit::simulation_result& result, const std::string& measurement_lines,
                      const std::string& summary);

// The report of a .step or Monte Carlo: the run table and its pictures.
void write_runs_report(const run_options& options, const circuit::netlist& netlist, const analysis::run_table& table,
                       double wall_seconds, const analysis::study_outputs& outputs);

}  // namespace capfront::netsim
