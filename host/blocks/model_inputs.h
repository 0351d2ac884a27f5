// The files a block diagram's run reads: the model file, the block plug-ins
// with their declaration files, the subsystem files and the tables of table
// sources. A run's
// outputs are checked against them (run_files.h).
#pragma once

#include "model_file.h"
#include "run_files.h"

#include <vector>

namespace capfront::blocks {

std::vector<run_file> model_inputs(const toml_file& file, const model& built);

}  // namespace capfront::blocks
