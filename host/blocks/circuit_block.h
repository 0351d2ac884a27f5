// A circuit netlist as a block of a block diagram:
//
//   [blocks.bridge]
//   netlist = "bridge.cir"          # beside the model file
//   sample_time = 1e-6              # the instants at which diagram and circuit meet
//                                   # (or [period, offset])
//   inputs = { amplitude = "vamp" } # port = an EXTERNAL V or I source
//   outputs = { out = "v(sum)" }    # port = v(n), v(a,b), i(vname) or inst.var
//   parameters = { rload = 1e3 }    # .param values replaced
//
// The circuit starts at t = 0 from its operating point for its inputs at
// its first instant (run_order.h puts it after its drivers). Between two
// instants it is integrated by the engine with its own variable step; each
// instant is a stop, and a changed input is a discontinuity the integrator
// restarts at (the states held, the algebraic unknowns solved again). An
// input holds its value between instants.
#pragma once

#include "configurable_node.h"
#include "run_files.h"
#include "tolerance.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <span>
#include <vector>

namespace capfront::blocks {

struct circuit_block_counts {
  long steps = 0, rejected = 0, events = 0;
};

class circuit_node;

// Builds the block from its table; fails at the table's places. The
// netlist and the files it includes are added to `read`; `stop_time` is
// the model's, the end of the circuit's transient.
std::unique_ptr<configurable_node> make_circuit_block(const toml_file& file, const std::string& name,
                                                      const toml::table& table,
                                                      std::span<const std::filesystem::path> plugin_folders,
                                                      double stop_time, std::vector<run_file>& read);

// One switching event of a circuit block's run.
struct circuit_block_event {
  double t = 0.0;       // s
  std::string changes;  // what turned over: "n1 open → closed"
};

// What `sfun check` shows of a circuit block; null for any other block.
struct circuit_block_facts {
  int unknowns = 0;
  std::vector<std::string> inputs, outputs;  // "port = vname", "port = v(n)"
  std::vector<std::string> output_units;     // of each output: "V", "A", or as its component declares
  bool feed_through = false;
  circuit_block_counts counts;  // of the run so far
  std::vector<circuit_block_event> events;
};
const circuit_block_facts* circuit_facts(const diagram_node& node);
// "switching events: n1 open → closed at 693.147 µs", the first five of
// many, then how many more.
std::string switching_events(const circuit_block_facts& facts);

// Whether the block is a circuit whose outputs at its first hit move with
// its inputs there: its operating point sees them (see run_order.h).
bool circuit_starts_from_inputs(const diagram_node& node);

// A circuit block's .param `name` (or an element's value, an N line's
// parameter, as a .tol names them) as the block runs with it, or nothing
// when the netlist has no such number.
std::optional<double> circuit_parameter(const diagram_node& node, const std::string& name);

// The .tol cards of a circuit block's netlist, each named "block.name" as
// a model's [tolerance] names it; empty for any other block.
std::vector<std::pair<std::string, analysis::tolerance>> circuit_tolerances(const diagram_node& node);

}  // namespace capfront::blocks
