#include "logged_units.h"

#include "circuit_block.h"
#include "plugin_node.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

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

// The unit an output port itself declares: a plug-in's as its declaration
// file says, a circuit block's as its probe is (v(n) in V).
std::optional<std::string_view> declared_unit(const diagram_node& n, int port) {
  if (const auto* plugin = dynamic_cast<const plugin_node*>(&n)) {
    const auto& outputs = plugin->declaration().outputs;
    return size_t(port) < outputs.size() ? std::string_view(outputs[size_t(port)].unit) : std::string_view();
  }
  if (const auto* c = circuit_facts(n))
    return size_t(port) < c->output_units.size() ? std::string_view(c->output_units[size_t(port)]) : std::string_view();
  return std::nullopt;
}

// A unit found along the wires, and how many blocks away it was declared.
struct found_unit {
  std::string_view unit;
  int hops = 0;
};

struct unit_finder {
  const model& m;
  int depth = 0;  // wires are acyclic through feed-through, but a loop through a delay may not be

  // From what drives the block.
  found_unit upstream(int node, int port, int hops = 0) {
    const auto& n = *m.nodes[size_t(node)];
    if (const auto unit = declared_unit(n, port)) return {*unit, hops};
    const auto kind = n.kind();
    if (kind == "complex_parts" && n.output_names()[size_t(port)] == "angle") return {"rad", hops};
    if (!passes_unit(kind) || n.input_names().empty() || ++depth > 64) return {};
    for (const auto& w : m.wires)
      if (w.to.node == node && w.to.port == 0) return upstream(w.from.node, w.from.port, hops + 1);
    return {};
  }

  // From what the signal drives: a plug-in's input, or through a built-in
  // block that passes its unit on.
  found_unit downstream(int node, int port, int hops = 1) {
    if (++depth > 64) return {};
    for (const auto& w : m.wires) {
      if (w.from.node != node || w.from.port != port) continue;
      const auto& to = *m.nodes[size_t(w.to.node)];
      if (const auto* plugin = dynamic_cast<const plugin_node*>(&to)) {
        const auto& inputs = plugin->declaration().inputs;
        if (size_t(w.to.port) < inputs.size() && !inputs[size_t(w.to.port)].unit.empty())
          return {inputs[size_t(w.to.port)].unit, hops};
      } else if (passes_unit(to.kind()) && w.to.port == 0) {
        if (auto found = downstream(w.to.node, 0, hops + 1); !found.unit.empty()) return found;
      }
    }
    return {};
  }
};

}  // namespace

// The nearest declaration wins: a port's own, else the input it drives as
// that input declares it or what is passed on to it from upstream, which
// ever is fewer blocks away (a trim code fed to the front end is a number
// of steps, whatever the gains before it were fed), upstream on a tie.
std::string output_unit(const model& m, int node, int port) {
  const auto up = unit_finder{m}.upstream(node, port), down = unit_finder{m}.downstream(node, port);
  if (up.unit.empty()) return std::string(down.unit);
  if (down.unit.empty() || up.hops <= down.hops) return std::string(up.unit);
  return std::string(down.unit);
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

void mark_circuit_events(output::signal_table& table, const model& m) {
  for (const auto& node : m.nodes)
    if (const auto* c = circuit_facts(*node))
      for (const auto& e : c->events)
        if (e.t <= m.stop_time) table.marks.push_back({e.t, fmt::format("{}: {}", node->name(), e.changes)});
  std::stable_sort(table.marks.begin(), table.marks.end(),
                   [](const output::marked_instant& a, const output::marked_instant& b) { return a.x < b.x; });
}

}  // namespace capfront::blocks
