/*
 * Declares --time-limit and, once the options are parsed, hands a limit above 0 to set_time_limit.
 * The option itself refuses 0, so a run has no limit when the option is left out and `seconds`
 * starts at 0.
 */
#include "time_limit.h"

#include "plugin_guard.h"

#include <CLI/CLI.hpp>

namespace capfront::tools {

void add_time_limit_option(CLI::App& command, double& seconds) {
  command
      .add_option("--time-limit", seconds,
                  "end the run after this many seconds of wall time, naming the plug-in call in progress or the "
                  "simulated time reached (exit status 4)")
      ->check(CLI::PositiveNumber);
}

void start_time_limit(double seconds) {
  if (seconds > 0) set_time_limit(seconds);
}

}  // namespace capfront::tools
