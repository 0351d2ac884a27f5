// A block diagram as a model file (TOML) describes it: the blocks by
// instance name (plug-ins with their dialog parameters, sources, built-in
// blocks), the wires between their ports by name, timed parameter changes,
// the signals to log, the stop time and the base step for continuous
// sample time. Reading it builds every block; any fault is a file_error at
// its file, line and column.
#pragma once

#include "block_declaration.h"
#include "block_instance.h"
#include "continuous_states.h"
#include "diagram_node.h"
#include "message_summary.h"
#include "run_files.h"
#include "toml_places.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <set>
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
  solver_settings solver;  // for continuous states
  std::unique_ptr<message_summary> messages;  // the plug-in blocks print here
  std::vector<std::unique_ptr<diagram_node>> nodes;
  std::vector<std::string> node_places;  // where each block is described
  std::vector<wire> wires;
  // Checked with its problems noted: the inputs (node, port) whose wire
  // comes from a block refused for its own table, not unconnected as such.
  std::set<std::pair<int, int>> inputs_from_faults;
  std::vector<timed_change> changes;  // in time order
  std::vector<logged_signal> logged;
  int decimation = 1;  // log every n-th row
  model_outputs outputs;
  // What the model reads besides its own file and the plug-ins: subsystem
  // files and the tables of table sources, at every level.
  std::vector<run_file> read_files;
  // Every model parameter's value at the start: "kp" of the model,
  // "servo.kp" of its subsystem 'servo'.
  std::map<std::string, double> parameters;
};

// Reads and builds the model; plug-ins named by a bare name are looked up
// in `plugin_folders`.
model read_model(const std::filesystem::path& file, std::span<const std::filesystem::path> plugin_folders);

// The plug-ins a study's runs share, each opened and its declaration file
// read once; safe to use from several threads at once.
class plugin_cache {
 public:
  struct entry {
    std::shared_ptr<const block_plugin> plugin;
    block_declaration declaration;
  };
  // Opens the plug-in and reads its declaration on first use; throws as
  // block_plugin::open and declaration_of do.
  const entry& get(const std::string& name, std::span<const std::filesystem::path> folders);

 private:
  std::mutex lock_;
  std::map<std::string, entry> entries_;
};

// Builds the model from its parsed file: every run of a sweep or Monte
// Carlo builds its own blocks from its own copy, with its own values set.
// The [measure], [sweep] and [tolerance] tables are left to the caller.
// Subsystems that would make more blocks than `memory_budget` bytes hold
// (0: the default budget, half the machine's memory) are refused before
// any is built.
model build_model(const toml_file& file, std::span<const std::filesystem::path> plugin_folders,
                  plugin_cache* plugins = nullptr, std::uint64_t memory_budget = 0);

// For `sfun check`: reads on past a block, wire, change or logged signal at
// fault, leaving it out, and gathers every such fault in `problems`.
model build_model_noting_problems(const toml_file& file, std::span<const std::filesystem::path> plugin_folders,
                                  std::vector<std::string>& problems);

// One number of a model file that a sweep or a tolerance sets, named
// "block.setting" for a source or built-in block, "block.parameter" for a
// plug-in block's scalar parameter, "block.parameter.element", a model
// parameter by its name, or "subsystem.parameter" for a subsystem's.
struct model_number {
  std::string name;
  double nominal = 0.0;  // as the file gives it (or the element's default)
  std::vector<std::string> keys;  // the tables down to it: blocks, NAME, ...
  int index = -1;                 // the element's index in an array, or -1 when the last key names it
};

// Finds a number in the parsed file and the model built from it; fails at
// `where` when the name names no number, listing what it could name.
model_number find_model_number(const toml_file& file, const model& built, std::string_view name,
                               const toml::node& where);
// Sets it in the parsed file (before build_model).
void set_model_number(toml_file& file, const model_number& number, double value);

}  // namespace capfront::blocks
