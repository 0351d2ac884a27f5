// --time-limit of the run commands: a run that takes too long is ended like
// a plug-in fault, with a message naming what was running and exit status 4.
#pragma once

#include "cli_forward.h"

namespace capfront::tools {

// Adds --time-limit SECONDS to `command`, filling `seconds` (0: none).
void add_time_limit_option(CLI::App& command, double& seconds);

// Starts the clock when `seconds` is above 0.
void start_time_limit(double seconds);

}  // namespace capfront::tools
