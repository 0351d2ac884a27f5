// What a model file asks of many runs: its measurements ([measure]), its
// sweeps ([sweep]) and the tolerances of its parameters ([tolerance]), and
// one run of the sweep grid or Monte Carlo, built from its own copy of the
// model with its own values.
#pragma once

#include "model_file.h"
#include "run_table.h"
#include "measurements.h"
#include "sweep.h"
#include "tolerance.h"

#include <cstdint>
#include <filesystem>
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

  bool has_sweep() const { return !grid.sweeps.empty(); }
  // The table's columns: the swept names, the toleranced names, the
  // measurements' result names.
  analysis::run_table shape(bool monte_carlo) const;
};

// Reads the three tables of `text`; `nominal` is the model built from it,
// for the names of blocks, parameters and logged signals. Faults are
// file_errors at their place.
model_study read_study(blocks::toml_file text, const blocks::model& nominal);

// The readings of a run: a measurement that fails prints so and leaves NaN.
// A measured signal may name a part of a logged signal: SIGNAL.re, .im, .mag
// or .phase (degrees); the part's column is added to `table` first.
struct measured {
  std::vector<double> values;  // one per result name
  std::string lines;           // "NAME = VALUE" or "NAME = FAILED (reason)", one a line
};
measured measure_all(std::span<const analysis::measurement_spec> cards, output::signal_table& table);

// How the runs of a study are numbered: run i is grid point i / draws and
// Monte Carlo draw i % draws (draws 1 without Monte Carlo).
struct run_plan {
  std::int64_t draws = 1;
  bool monte_carlo = false;
  std::uint64_t seed = 1;
  std::int64_t runs(const model_study& study) const { return study.grid.size() * draws; }
};

// One run: sets its swept and drawn values, builds and runs the diagram,
// measures. Throws (with the block's message) when a value is rejected or
// the run stops; the row keeps the values set.
void run_study_point(const model_study& study, const run_plan& plan, std::span<const std::filesystem::path> folders,
                     std::int64_t run, analysis::run_row& row);

}  // namespace capfront::sfun
