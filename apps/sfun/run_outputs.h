// The outputs of one `sfun run` or `sfun trim`, checked before it runs:
// none may replace the model, a plug-in or a table the run reads, nor
// another output.
#pragma once

#include "model_file.h"
#include "run_command.h"

namespace capfront::sfun {

// Throws std::invalid_argument naming the output and the file it would
// replace. `many`: the runs of a sweep or Monte Carlo (the table of runs and
// its plots) instead of one run's logged signals.
void check_run_outputs(const run_options& options, const blocks::toml_file& text, const blocks::model& model,
                       bool many);

// The same for `sfun trim`: its heat map and table of parts against the
// plug-in and its declaration file, and against each other.
void check_trim_outputs(const blocks::block_plugin& plugin, const std::string& plot, const std::string& table,
                        const std::string& mat);

}  // namespace capfront::sfun
