// What a model file asks of many runs: its measurements ([measure]), its
// sweeps ([sweep]) and the tolerances of its parameters ([tolerance]), and
// one run of the sweep grid or Monte Carlo, built from its own copy of the
// model with its own values.
#pragma once

#include "block_graph.h"
#include "model_file.h"
#include "measurements.h"
#include "run_command.h"
#include "run_table.h"
#include "study_plan.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capfront::sfun {

struct model_study {
  blocks::toml_file text;  // the model as parsed, before any run sets a value
  std::vector<analysis::measurement_spec> measurements;  // in the order written
  analysis::sweep_grid grid;                              // nested in the order written, the first slowest
  std::vector<blocks::model_number> swept;                // one per sweep of the grid
  std::vector<analysis::toleranced_parameter> tolerances; // in the order written
  std::vector<blocks::model_number> toleranced;           // one per tolerance
  std::unique_ptr<blocks::plugin_cache> plugins = std::make_unique<blocks::plugin_cache>();  // shared by the runs
  std::map<std::string, std::string, std::less<>> measured_units;  // of each measured signal, where known

  std::string logged_unit(std::string_view signal) const {
    const auto found = measured_units.find(signal);
    return found != measured_units.end() ? found->second : "";
  }

  bool has_sweep() const { return !grid.sweeps.empty(); }
};

// Reads the three tables of `text`; `nominal` is the model built from it,
// for the names of blocks, parameters and logged signals. Faults are
// file_errors at their place. With the model's `schedule`, a PHASOR
// frequency above half the rate at which its signal's rows are sampled is
// one.
model_study read_study(blocks::toml_file text, const blocks::model& nominal,
                       const blocks::block_schedule* schedule = nullptr);

// The readings of a run: a measurement that fails prints so and leaves NaN.
// A measured signal may name a part of a logged signal: SIGNAL.re, .im, .mag
// or .phase (degrees); the part's column is added to `table` first.
struct measured {
  std::vector<double> values;  // one per result name
  std::string lines;           // "NAME = VALUE" or "NAME = FAILED (reason)", one a line
};
measured measure_all(std::span<const analysis::measurement_spec> cards, output::signal_table& table);

// The runs of the study: its sweep grid times `draws` (--mc N; none: no
// Monte Carlo) of its tolerances from `seed`.
analysis::study_plan plan_of(const model_study& study, std::optional<std::int64_t> draws, std::uint64_t seed);

// One run: sets the values the plan gave it (row.parameters), builds and
// runs the diagram, measures. Throws (with the block's message) when a
// value is rejected or the run stops.
void run_study_point(const model_study& study, const analysis::study_plan& plan,
                     std::span<const std::filesystem::path> folders, analysis::run_row& row);

// sfun run over a sweep or Monte Carlo: the runs through the study layer,
// rank 0 writing the table; `nominal` (scheduled as `schedule`) gives the
// title and what a run keeps, weighed against --max-memory first. Returns
// the exit status (run_status).
int run_model_study(const model_study& study, const blocks::model& nominal, const blocks::block_schedule& schedule,
                    const run_options& options, std::span<const std::filesystem::path> folders);

// For a single run: run_model_error, with the message, when it was given an
// option that only a sweep or Monte Carlo takes.
std::optional<int> refuse_study_options(const run_options& options);

}  // namespace capfront::sfun
