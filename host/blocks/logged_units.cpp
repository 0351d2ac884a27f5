#include "logged_units.h"

#include "plugin_node.h"

#include <fmt/format.h>

namespace capfront::blocks {
namespace {

// Built-in blocks whose output carries the unit of their (first) input:
// a gain is a plain factor, a sum adds like to like, a demodulator and the
// parts of a phasor keep its unit, a function is taken to; a delay, a hold,
// a rate transition and a saturation pass their input on. (An integrator
// or a transfer function changes the unit, so none is claimed.)
bool passes_unit(const std::string& kind) {
  return kind == "gain" || kind == "sum" || kind == "demodulator" || kind == "complex_parts" || kind == "function" ||
         kind == "unit_delay" || kind == "zero_order_hold" || kind == "rate_transition" || kind == "saturation";
}

struct unit_finder {
  const model& m;
  int depth = 0;  // wires are acyclic through feed-through, but a loop through a delay may not be

  // From what drives the block.
  std::string_view upstream(int node, int port) {
    const auto& n = *m.nodes[size_t(node)];
    if (const auto* plugin = dynamic_cast<const plugin_node*>(&n)) {
      const auto& outputs = plugin->declaration().outputs;
      if (size_t(port) < outputs.size()) return outputs[size_t(port)].unit;
      return {};
    }
    const auto kind = n.kind();
    if (kind == "complex_parts" && n.output_names()[size_t(port)] == "angle") return "rad";
    if (!passes_unit(kind) || n.input_names().empty() || ++depth > 64) return {};
    for (const auto& w : m.wires)
      if (w.to.node == node && w.to.port == 0) return upstream(w.from.node, w.from.port);
    return {};
  }

  // From what the signal drives: a plug-in's input, or through a built-in
  // block that passes its unit on.
  std::string_view downstream(int node, int port) {
    if (++depth > 64) return {};
    for (const auto& w : m.wires) {
      if (w.from.node != node || w.from.port != port) continue;
      const auto& to = *m.nodes[size_t(w.to.node)];
      if (const auto* plugin = dynamic_cast<const plugin_node*>(&to)) {
        const auto& inputs = plugin->declaration().inputs;
        if (size_t(w.to.port) < inputs.size() && !inputs[size_t(w.to.port)].unit.empty())
          return inputs[size_t(w.to.port)].unit;
      } else if (passes_unit(to.kind()) && w.to.port == 0) {
        if (auto unit = downstream(w.to.node, 0); !unit.empty()) return unit;
      }
    }
    return {};
  }
};

}  // namespace

std::string output_unit(const model& m, int node, int port) {
  if (auto unit = unit_finder{m}.upstream(node, port); !unit.empty()) return std::string(unit);
  return std::string(unit_finder{m}.downstream(node, port));
}

void describe_logged(output::signal_table& table, const model& m, const block_schedule& s) {
  table.x_unit = std::string("s");
  for (size_t k = 0; k < m.logged.size() && k < table.signals.size(); ++k) {
    const auto& source = m.logged[k].source;
    table.signals[k].unit = output_unit(m, source.node, source.port);
    // Sampled, or constant between timed changes: either holds its value, a step.
    table.signals[k].discrete = s.resolved[size_t(source.node)].period != 0.0;
  }
  for (const auto& c : m.changes)
    if (c.time <= m.stop_time) table.marks.push_back({c.time, fmt::format("{} changed", c.what)});
}

}  // namespace capfront::blocks
