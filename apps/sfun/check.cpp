/*
 * Prints a description of a block diagram without running it, and draws it on request. check_model
 * builds the model and then its schedule, both of which add to one list of problems; report turns
 * model, schedule and list into text, with loops_of finding the feedback loops from the wires. A
 * noted problem does not stop the description, while an exception does, and either ends in the
 * user-error status. A block is known throughout by its node number, which indexes the model's
 * nodes and the schedule's vectors alike.
 */
#include "check.h"

#include "exit_status.h"
#include "circuit_block.h"
#include "standard_output.h"

#include "block_graph.h"
#include "diagram_picture.h"
#include "model_inputs.h"
#include "plugin_library.h"
#include "run_order.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <iostream>

namespace capfront::sfun {

CLI::App* add_check_command(CLI::App& app, check_options& o) {
  auto* check = app.add_subcommand("check", "Describe a block diagram without running it, with every problem it has.");
  check->footer(R"(Reads the model file as sfun run does and prints, for every block in
execution order, its type or plug-in, its sample time (period and offset) and
rate group, its ports with their widths, complexity and direct feed-through
and what drives each input, and its continuous states; then the loops of the
diagram and the block that breaks each (one that does not feed its input
through to its output), and every problem found: an unconnected or twice-driven
input, an algebraic loop, an unknown block or port, a setting at fault, each
with its file, line and column.

--graph FILE.png or FILE.svg draws the diagram with Graphviz (dot): blocks
coloured by rate group, subsystems as boxes around their blocks.

Exit status: 0 when the model has no problem, 2 when it has one or more, the
file cannot be read, or the picture cannot be drawn.)");
  check->add_option("MODEL", o.model, "the model file")->required();
  check->add_option("--graph", o.graph, "draw the diagram as a PNG or SVG (by its extension)");
  // CLI11 lets a vector option take several values at once, so a MODEL written after the folder
  // would be taken as a second folder. With extra arguments off, each --plugin-path takes one
  // folder and the option is repeated for more.
  check->add_option("--plugin-path", o.plugin_path,
                    "a folder to search for plug-in names, before CAPFRONT_PLUGIN_PATH and the build's plug-in folder")
      ->allow_extra_args(false);
  return check;
}

namespace {

using blocks::sample_time;

std::string describe_time(const blocks::block_schedule& s, size_t node) {
  // The size test comes first because the schedule of a model with problems may hold fewer entries
  // than there are nodes; a period of -1 marks a time that was not settled.
  if (node >= s.resolved.size() || s.resolved[node].period == -1.0) return "not resolved";
  const sample_time& t = s.resolved[node];
  if (t.period == sample_time::constant) return "constant";
  if (s.rate_of[node] < 0) return t.period == 0.0 ? "continuous, no base step" : "not resolved";
  // Groups are numbered from 1, as in the list that report prints: rate_of 0 reads as rate group
  // 1.
  const std::string group = fmt::format("rate group {}", s.rate_of[node] + 1);
  if (t.period == 0.0) return "continuous, " + group;
  return fmt::format("{} s offset {} s, {}", t.period, t.offset, group);
}

// The loops of the diagram (strongly connected sets of blocks along wires)
// and, for each, the blocks in it whose input from the loop does not feed
// through: those break it.
struct diagram_loop {
  // Both lists hold node numbers. The members are sorted once loops_of returns, the breakers are
  // some of the members in the order of the wires, and no breakers means an algebraic loop.
  std::vector<int> members;
  std::vector<int> breakers;
};

// Finds the loops in one depth-first pass, then looks through the wires for their breakers. With
// wires 0 to 1, 1 to 2 and 2 to 1, the nodes get indexes 0, 1 and 2; the wire back to 1 lowers
// low[2] to 1, so node 2 stays on the stack until node 1 pops both as a loop. Node 0 is then
// popped alone and dropped.
std::vector<diagram_loop> loops_of(const blocks::model& m) {
  const size_t n = m.nodes.size();
  std::vector<std::vector<int>> readers(n);
  for (const auto& w : m.wires) readers[size_t(w.from.node)].push_back(w.to.node);
  // Tarjan's algorithm.
  std::vector<int> index(n, -1), low(n, 0), stack;
  std::vector<bool> on_stack(n, false);
  std::vector<diagram_loop> loops;
  int counter = 0;
  // A std::function, since the lambda calls itself. The recursion goes one level deeper for each
  // block along a path of wires, so a long chain needs as much call stack.
  std::function<void(int)> visit = [&](int v) {
    // index is the order of visiting, -1 until then; low is the smallest index found so far among
    // the stacked nodes that v leads back to.
    index[size_t(v)] = low[size_t(v)] = counter++;
    stack.push_back(v);
    on_stack[size_t(v)] = true;
    for (int r : readers[size_t(v)]) {
      if (index[size_t(r)] < 0) {
        visit(r);
        low[size_t(v)] = std::min(low[size_t(v)], low[size_t(r)]);
      } else if (on_stack[size_t(r)]) {
        // Only nodes still on the stack count. One that was popped belongs to a finished set, and
        // its smaller index would wrongly keep v from closing its own.
        low[size_t(v)] = std::min(low[size_t(v)], index[size_t(r)]);
      }
    }
    // A lower low means that v belongs to a set first entered at an earlier node, which will pop v
    // with the rest.
    if (low[size_t(v)] != index[size_t(v)]) return;
    diagram_loop loop;
    // What lies above v on the stack is the rest of its set. Starting w at -1, which is no node,
    // makes the loop run at least once, so v itself is popped too.
    for (int w = -1; w != v;) {
      w = stack.back();
      stack.pop_back();
      on_stack[size_t(w)] = false;
      loop.members.push_back(w);
    }
    // A set of one block is a loop only when the block is wired to itself.
    const auto& own = readers[size_t(v)];
    if (loop.members.size() > 1 || std::find(own.begin(), own.end(), v) != own.end()) loops.push_back(loop);
  };
  // One start reaches only the blocks downstream of it, so each block not yet visited begins
  // another pass.
  for (size_t v = 0; v < n; ++v)
    if (index[v] < 0) visit(int(v));
  for (auto& loop : loops) {
    // binary_search below needs the members sorted; it also lists them in node order instead of
    // the order they left the stack.
    std::sort(loop.members.begin(), loop.members.end());
    const auto inside = [&](int node) { return std::binary_search(loop.members.begin(), loop.members.end(), node); };
    // Both ends must be inside, since an input driven from outside the loop says nothing about
    // breaking it. The search in breakers keeps a block with two such inputs from being named
    // twice.
    for (const auto& w : m.wires)
      if (inside(w.from.node) && inside(w.to.node) && !m.nodes[size_t(w.to.node)]->feeds_through(w.to.port) &&
          std::find(loop.breakers.begin(), loop.breakers.end(), w.to.node) == loop.breakers.end())
        loop.breakers.push_back(w.to.node);
  }
  return loops;
}

std::string report(const blocks::model& m, const blocks::block_schedule& s, const std::vector<std::string>& problems) {
  std::string out = fmt::format("model {}: '{}', {} blocks, {} wires, stop time {} s", m.file.string(), m.title,
                                m.nodes.size(), m.wires.size(), m.stop_time);
  if (m.base_step) out += fmt::format(", base step {} s", *m.base_step);
  out += "\n";
  if (!s.rates.empty()) {
    out += "rate groups:\n";
    for (size_t r = 0; r < s.rates.size(); ++r)
      out += fmt::format("  {}: {}\n", r + 1,
                         s.rate_continuous[r] ? fmt::format("continuous, at the base step of {} s", s.rates[r].period)
                                              : fmt::format("{} s offset {} s", s.rates[r].period, s.rates[r].offset));
  }
  // Gives the first wire into the port, or null when there is none, which is printed as not
  // connected.
  const auto driver_of = [&](int node, int port) -> const blocks::wire* {
    for (const auto& w : m.wires)
      if (w.to.node == node && w.to.port == port) return &w;
    return nullptr;
  };
  const auto port_name = [&](const blocks::port_ref& p) {
    return m.nodes[size_t(p.node)]->name() + "." + m.nodes[size_t(p.node)]->output_names()[size_t(p.port)];
  };
  // Gives no text when the schedule has no entry for the port, so that an unknown complexity is
  // not printed as real.
  const auto complexity = [&](size_t node, size_t port) {
    if (node >= s.output_complex.size() || port >= s.output_complex[node].size()) return "";
    return s.output_complex[node][port] ? ", complex" : ", real";
  };
  int states = 0;
  out += "blocks, in execution order:\n";
  const std::vector<int> order = blocks::run_order(m, s);
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = size_t(order[k]);
    const auto& node = *m.nodes[i];
    out += fmt::format("  {:>3}. {} ({}): {}\n", k + 1, node.name(), node.kind(), describe_time(s, i));
    for (size_t p = 0; p < node.input_names().size(); ++p) {
      const auto* w = driver_of(int(i), int(p));
      // The complexity shown for an input is that of the output driving it, so an unconnected
      // input shows none.
      out += fmt::format("       in  {} <- {}: width {}{}, {}\n", node.input_names()[p],
                         w ? port_name(w->from) : "(not connected)", node.input_width(int(p)),
                         w ? complexity(size_t(w->from.node), size_t(w->from.port)) : "",
                         node.feeds_through(int(p)) ? "direct feed-through" : "no direct feed-through");
    }
    for (size_t p = 0; p < node.output_names().size(); ++p) {
      const std::string unit = node.output_unit(int(p));
      out += fmt::format("       out {}: width {}{}{}\n", node.output_names()[p], node.output_width(int(p)),
                         complexity(i, p), unit.empty() ? "" : ", " + unit);
    }
    // Null for a block that holds no circuit, which then gets no such line.
    if (const auto* c = blocks::circuit_facts(node))
      out += fmt::format("       circuit: {} unknowns; inputs {}; outputs {}; {}\n", c->unknowns,
                         c->inputs.empty() ? "none" : fmt::format("{}", fmt::join(c->inputs, ", ")),
                         fmt::format("{}", fmt::join(c->outputs, ", ")),
                         c->feed_through ? "feed-through from its inputs to its outputs" : "no feed-through");
    if (node.continuous_states() > 0) {
      out += fmt::format("       continuous states: {}\n", node.continuous_states());
      states += node.continuous_states();
    }
  }
  // The solver's tolerances are added only when some block has continuous states.
  out += fmt::format("continuous states: {}{}\n", states,
                     states == 0 ? ""
                                 : fmt::format(" (CVODE, relative tolerance {}, absolute tolerance {})",
                                               m.solver.relative_tolerance, m.solver.absolute_tolerance));
  const auto loops = loops_of(m);
  out += loops.empty() ? "loops: none\n" : "loops:\n";
  for (const auto& loop : loops) {
    std::vector<std::string> names, breakers;
    for (int b : loop.members) names.push_back(m.nodes[size_t(b)]->name());
    for (int b : loop.breakers) breakers.push_back(m.nodes[size_t(b)]->label());
    out += fmt::format("  {}: {}\n", fmt::join(names, ", "),
                       breakers.empty() ? "algebraic, broken by no block"
                                        : fmt::format("broken by {}", fmt::join(breakers, ", ")));
  }
  out += problems.empty() ? "problems: none\n" : fmt::format("problems: {}\n", problems.size());
  for (const auto& p : problems) out += "  " + p + "\n";
  return out;
}

}  // namespace

int check_model(const check_options& o) {
  std::vector<std::string> problems;
  try {
    const auto folders = plugin_search_folders(o.plugin_path);
    const blocks::toml_file text(o.model);
    blocks::model m = blocks::build_model_noting_problems(text, folders, problems);
    // The list is complete only after this call, so the report, which prints and counts it, has to
    // follow.
    const blocks::block_schedule s = blocks::plan_schedule(m, &problems);
    output::standard_output() << report(m, s, problems);
    if (!o.graph.empty()) {
      // The report is already written at this point, so a picture that fails still leaves the
      // text. Its path is checked together with the model's input files before anything is drawn.
      const run_file picture[] = {{o.graph, "--graph"}};
      check_run_files(blocks::model_inputs(text, m), picture);
      draw_diagram(m, s, o.graph);
    }
  } catch (const std::exception& e) {
    std::cerr << "sfun check: " << e.what() << '\n';
    return exit_user_error;
  }
  // Flushing first brings a failed write to light in the stream's state, so a model without
  // problems still exits with exit_user_error when its report could not be written.
  output::standard_output().flush();
  return problems.empty() && output::standard_output() ? 0 : exit_user_error;
}

}  // namespace capfront::sfun
