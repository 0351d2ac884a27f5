// A block diagram as a model file (TOML) describes it: the blocks by
// instance name (plug-ins with their dialog parameters, sources, built-in
// blocks), the wires between their ports by name, timed parameter changes,
// the signals to log, the stop time and the base step for continuous
// sample time. Reading it builds every block; any fault is a file_error at
// its file, line and column.
#pragma once

#include "diagram_node.h"
#include "message_summary.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capfront::blocks {

struct port_ref {
  int node = -1;
  int port = -1;
};

struct wire {
  port_ref from, to;
  std::string place;  // "file:line:column" of the connection
};

struct timed_change {
  double time;
  std::string what;  // "front_end.tias" as written
  prepared_change apply;
};

struct logged_signal {
  std::string name;  // "front_end.front_end_output"
  port_ref source;
};

struct model_outputs {
  std::optional<std::filesystem::path> csv, mat, plot;  // relative to the model file's folder
  std::vector<std::string> plot_signals;
};

struct model {
  std::filesystem::path file;
  std::string title;
  double stop_time = 0.0;
  std::optional<double> base_step;
  std::unique_ptr<message_summary> messages;  // the plug-in blocks print here
  std::vector<std::unique_ptr<diagram_node>> nodes;
  std::vector<std::string> node_places;  // where each block is described
  std::vector<wire> wires;
  std::vector<timed_change> changes;  // in time order
  std::vector<logged_signal> logged;
  int decimation = 1;  // log every n-th row
  model_outputs outputs;
};

// Reads and builds the model; plug-ins named by a bare name are looked up
// in `plugin_folders`.
model read_model(const std::filesystem::path& file, std::span<const std::filesystem::path> plugin_folders);

}  // namespace capfront::blocks
