// sfun check: a block diagram described without running it: its blocks
// with their sample times and rate groups, the execution order, ports,
// continuous states, the loops and what breaks them, and every problem at
// once; optionally a Graphviz picture of it.
#pragma once

#include "cli_forward.h"

#include <string>
#include <vector>

namespace capfront::sfun {

struct check_options {
  std::string model;
  std::string graph;  // a .png or .svg to draw, or empty
  std::vector<std::string> plugin_path;
};

CLI::App* add_check_command(CLI::App& app, check_options& options);
// 0 when the model has no problem, 2 when it has (or it cannot be read, or
// the picture cannot be drawn).
int check_model(const check_options& options);

}  // namespace capfront::sfun
