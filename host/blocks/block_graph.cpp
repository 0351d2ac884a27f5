#include "block_graph.h"

#include "sample_clock.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace capfront::blocks {
namespace {

[[noreturn]] void fail(const model& m, int node, const std::string& message) {
  throw file_error(fmt::format("{}: {}", m.node_places[size_t(node)], message));
}

std::string describe(const sample_time& s) {
  if (s.period == sample_time::constant) return "constant";
  if (s.period == 0.0) return "continuous";
  if (s.period == -1.0) return "inherited";
  return s.offset == 0.0 ? fmt::format("{} s", s.period) : fmt::format("{} s offset {} s", s.period, s.offset);
}

// drivers[n][k]: the wire into input k of node n.
using driver_table = std::vector<std::vector<const wire*>>;

driver_table connect_inputs(model& m, std::vector<std::string>* problems) {
  driver_table drivers(m.nodes.size());
  for (size_t n = 0; n < m.nodes.size(); ++n) drivers[n].assign(m.nodes[n]->input_names().size(), nullptr);
  for (const auto& w : m.wires) drivers[size_t(w.to.node)][size_t(w.to.port)] = &w;
  for (size_t n = 0; n < m.nodes.size(); ++n) {
    auto& node = *m.nodes[n];
    for (size_t k = 0; k < drivers[n].size(); ++k) {
      const wire* w = drivers[n][k];
      // A block-diagram tool would ground it; a capacitance has no sensible default.
      if (!w) {
        if (m.inputs_from_faults.contains({int(n), int(k)})) continue;
        const std::string fault = fmt::format("input '{}.{}' is not connected", node.name(), node.input_names()[k]);
        if (!problems) fail(m, int(n), fault);
        problems->push_back(fmt::format("{}: {}", m.node_places[n], fault));
        continue;
      }
      node.connect(int(k), m.nodes[size_t(w->from.node)]->output(w->from.port));
    }
  }
  return drivers;
}

// Feed-through edges only: a block whose output does not depend on an input
// at the same hit breaks a loop through that input.
std::vector<int> sorted_order(const model& m, const driver_table& drivers, std::vector<std::string>* problems) {
  const size_t n = m.nodes.size();
  std::vector<int> pending(n, 0);
  std::vector<std::vector<int>> readers(n);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < drivers[i].size(); ++k)
      if (drivers[i][k] && m.nodes[i]->feeds_through(int(k))) {
        ++pending[i];
        readers[size_t(drivers[i][k]->from.node)].push_back(int(i));
      }
  std::vector<int> order;
  std::vector<bool> placed(n, false);
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < n; ++i) {
      if (placed[i] || pending[i] > 0) continue;
      placed[i] = true;
      order.push_back(int(i));
      for (int r : readers[i]) --pending[size_t(r)];
      progress = true;
    }
  }
  if (order.size() == n) return order;

  // Walk back along feed-through inputs among the blocks left over until one
  // repeats: those from its first visit on form a loop.
  int at = 0;
  while (placed[size_t(at)]) ++at;
  std::vector<int> path;
  while (std::find(path.begin(), path.end(), at) == path.end()) {
    path.push_back(at);
    for (size_t k = 0; k < drivers[size_t(at)].size(); ++k) {
      if (!drivers[size_t(at)][k]) continue;
      const int from = drivers[size_t(at)][k]->from.node;
      if (m.nodes[size_t(at)]->feeds_through(int(k)) && !placed[size_t(from)]) {
        at = from;
        break;
      }
    }
  }
  std::vector<std::string> loop;
  for (auto it = std::find(path.begin(), path.end(), at); it != path.end(); ++it) loop.push_back(m.nodes[size_t(*it)]->name());
  std::reverse(loop.begin(), loop.end());
  loop.push_back(loop.front());
  const std::string fault =
      fmt::format("algebraic loop: {} (every block in it feeds its input through to its output)", fmt::join(loop, " -> "));
  if (!problems) fail(m, at, fault);
  problems->push_back(fmt::format("{}: {}", m.node_places[size_t(at)], fault));
  for (size_t i = 0; i < n; ++i)  // the rest in file order, to go on describing the diagram
    if (!placed[i]) order.push_back(int(i));
  return order;
}

// Where the faults of the sample times go: thrown at the first, or with
// `problems` each noted, so that a check lists them all at once.
struct fault_sink {
  const model& m;
  std::vector<std::string>* problems;
  void operator()(int node, const std::string& message) const {
    if (!problems) fail(m, node, message);
    problems->push_back(fmt::format("{}: {}", m.node_places[size_t(node)], message));
  }
};

constexpr sample_time unresolved_time{-1.0, 0.0};

// A declared time the clock cannot run is noted and the block left
// unresolved.
sample_time checked_declared(const model& m, int node, const fault_sink& fault) {
  const sample_time s = m.nodes[size_t(node)]->declared_sample_time();
  if (s.period == sample_time::constant && s.offset == 0.0) return s;
  const std::string wrong = sample_time_fault(s.period, s.offset);
  if (wrong.empty()) return s;
  fault(node, fmt::format("{}: {}", m.nodes[size_t(node)]->label(), wrong));
  return unresolved_time;
}

// An inherited block takes the one rate its drivers share, ignoring constant
// drivers; a continuous driver makes it continuous. Drivers at different
// discrete rates leave the choice to the user. A block at fault, and every
// block that inherits from it, stays unresolved: only the fault is told.
std::vector<sample_time> resolve_times(const model& m, const driver_table& drivers, const std::vector<int>& order,
                                       const fault_sink& fault) {
  std::vector<sample_time> t(m.nodes.size());
  std::vector<char> at_fault(m.nodes.size(), 0);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    t[i] = checked_declared(m, int(i), fault);
    at_fault[i] = t[i].period == -1.0 && m.nodes[i]->declared_sample_time().period != -1.0;
  }
  // A loop through a block with memory leaves every block in it waiting on
  // another: then a block takes the rates of its drivers resolved so far.
  for (bool changed = true, partial = false; changed || !partial;) {
    if (!changed) partial = true;
    changed = false;
    for (int i : order) {
      if (t[size_t(i)].period != -1.0 || at_fault[size_t(i)]) continue;
      std::vector<sample_time> from;
      bool unresolved = false, faulty_driver = false;
      for (const wire* w : drivers[size_t(i)]) {
        if (!w) continue;
        const sample_time& s = t[size_t(w->from.node)];
        faulty_driver = faulty_driver || at_fault[size_t(w->from.node)];
        if (s.period == -1.0) unresolved = true;
        else if (s.period != sample_time::constant && std::find(from.begin(), from.end(), s) == from.end())
          from.push_back(s);
      }
      if (faulty_driver) {
        at_fault[size_t(i)] = 1;
        changed = true;
        continue;
      }
      if (unresolved && !(partial && !from.empty())) continue;
      const bool continuous = std::any_of(from.begin(), from.end(), [](const sample_time& s) { return s.period == 0.0; });
      if (from.empty()) t[size_t(i)] = {sample_time::constant, 0.0};
      else if (continuous) t[size_t(i)] = {0.0, 0.0};
      else if (from.size() == 1) t[size_t(i)] = from[0];
      else {
        std::vector<std::string> names;
        for (const auto& s : from) names.push_back(describe(s));
        fault(i, fmt::format("{} inherits its sample time from drivers at {}; give it a 'sample_time'",
                             m.nodes[size_t(i)]->label(), fmt::join(names, " and ")));
        at_fault[size_t(i)] = 1;
      }
      changed = true;
      partial = false;
    }
  }
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].period == -1.0 && !at_fault[i])
      fault(int(i), fmt::format("the sample time of {} cannot be resolved", m.nodes[i]->label()));
  return t;
}

// Which outputs are complex, in sorted order so that each block knows its
// drivers'; a plug-in block completes its initialisation here.
std::vector<std::vector<bool>> resolve_complexity(model& m, const driver_table& drivers, const std::vector<int>& order) {
  std::vector<std::vector<bool>> complex(m.nodes.size());
  for (int i : order) {
    auto& node = *m.nodes[size_t(i)];
    const size_t n_in = drivers[size_t(i)].size(), n_out = node.output_names().size();
    std::unique_ptr<bool[]> in(new bool[n_in + 1]), out(new bool[n_out + 1]);
    for (size_t k = 0; k < n_in; ++k) {
      const wire* w = drivers[size_t(i)][k];
      if (!w) {
        in[k] = false;
        continue;
      }
      const auto& from = complex[size_t(w->from.node)];  // empty when it runs later
      in[k] = size_t(w->from.port) < from.size() && from[size_t(w->from.port)];
    }
    node.resolve_complexity({in.get(), n_in}, {out.get(), n_out});
    complex[size_t(i)].assign(out.get(), out.get() + n_out);
  }
  return complex;
}

block_schedule plan_times(model& m, const driver_table& drivers, block_schedule s, const fault_sink& fault);

}  // namespace

block_schedule plan_schedule(model& m, std::vector<std::string>* problems) {
  block_schedule s;
  const driver_table drivers = connect_inputs(m, problems);
  s.order = sorted_order(m, drivers, problems);
  if (!problems) return plan_times(m, drivers, std::move(s), {m, nullptr});
  // Faults of ports and sample times, once the order is known, are noted
  // each; a fault that ends the plan leaves the order alone.
  const std::vector<int> order = s.order;
  try {
    return plan_times(m, drivers, std::move(s), {m, problems});
  } catch (const file_error& e) {
    problems->push_back(e.what());
    block_schedule partial;
    partial.order = order;
    return partial;
  }
}

namespace {

block_schedule plan_times(model& m, const driver_table& drivers, block_schedule s, const fault_sink& fault) {
  s.output_complex = resolve_complexity(m, drivers, s.order);
  s.resolved = resolve_times(m, drivers, s.order, fault);
  s.rate_of.assign(m.nodes.size(), -1);
  bool base_step_told = false;
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    sample_time r = s.resolved[i];
    if (r.period == sample_time::constant || r.period == -1.0) continue;
    const char continuous = r.period == 0.0;
    if (continuous) {
      if (!m.base_step) {
        if (!std::exchange(base_step_told, true))
          fault(int(i), fmt::format("{} has continuous sample time, so the model needs a 'base_step' in [model]",
                                    m.nodes[i]->label()));
        continue;
      }
      r = {*m.base_step, 0.0};
    }
    size_t k = 0;
    while (k < s.rates.size() && !(s.rates[k] == r && s.rate_continuous[k] == continuous)) ++k;
    if (k == s.rates.size()) {
      s.rates.push_back(r);
      s.rate_continuous.push_back(continuous);
    }
    s.rate_of[i] = int(k);
  }
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    if (s.resolved[i].period == -1.0) continue;
    auto& node = *m.nodes[i];
    if (const auto wrong = node.accept_sample_time(s.resolved[i]); !wrong.empty()) fault(int(i), wrong);
    for (size_t k = 0; k < drivers[i].size(); ++k)
      if (drivers[i][k] && s.resolved[size_t(drivers[i][k]->from.node)].period != -1.0)
        if (const auto wrong = node.driver_fault(int(k), s.resolved[size_t(drivers[i][k]->from.node)], s.resolved[i]);
            !wrong.empty())
          fault(int(i), wrong);
  }
  std::vector<sample_rate> rates;
  for (const auto& r : s.rates) rates.push_back({r.period, r.offset});
  try {
    sample_clock check(rates);
  } catch (const sample_time_error& e) {
    throw file_error(fmt::format("{}: the blocks' sample times cannot share one clock: {}", m.file.string(), e.what()));
  }
  return s;
}

}  // namespace

}  // namespace capfront::blocks
