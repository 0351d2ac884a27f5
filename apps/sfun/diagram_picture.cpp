/*
 * Turns a scheduled model into dot text and has the external dot program render it. diagram_dot
 * sorts the blocks into nested frames by their dotted names, writes those frames recursively, then
 * adds the wires and a legend. draw_diagram puts that text in a scratch folder, runs dot on it and
 * copies the finished picture out. A block's position in the model's node list also indexes the
 * schedule's tables, so model and schedule must belong together.
 */
#include "diagram_picture.h"

#include "output_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

extern char** environ;

namespace capfront::sfun {
namespace {

// Colours of the rate groups, in order; constant blocks are white.
constexpr const char* palette[] = {"#9ecae1", "#fdd0a2", "#a1d99b", "#dadaeb", "#fcbba1",
                                   "#c7e9c0", "#fdae6b", "#bcbddc", "#d9d9d9", "#f7b6d2"};

// Escapes quotes and backslashes, so that a name cannot end a dot string early; a newline passes
// through unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A node without an entry in the schedule gets "?" instead of an out-of-range read. Constant is a
// marker kept in the period field, so it is tested before the period is printed as seconds.
std::string time_label(const blocks::block_schedule& s, size_t node) {
  if (node >= s.resolved.size()) return "?";
  const auto& t = s.resolved[node];
  if (t.period == blocks::sample_time::constant) return "constant";
  if (t.period == 0.0) return "continuous";
  return t.offset == 0.0 ? fmt::format("{} s", t.period) : fmt::format("{} s + {} s", t.period, t.offset);
}

// The subsystems as nested frames: "servo.pi" sits in the frame "servo".
struct frame {
  std::vector<size_t> blocks;
  // Keyed by one segment of the dotted name; the map keeps frames in name order.
  std::map<std::string, frame> inner;
};

void write_frame(std::string& out, const frame& f, const std::string& path, const blocks::model& m,
                 const blocks::block_schedule& s, int depth) {
  const std::string indent(size_t(depth) * 2, ' ');
  for (const auto& [name, inner] : f.inner) {
    const std::string full = path.empty() ? name : path + "." + name;
    // dot draws a box only around a subgraph whose name starts with "cluster". The full path in it
    // keeps "a.pi" and "b.pi" apart.
    out += fmt::format("{}subgraph {} {{\n{}  label = {}; style = rounded; color = \"#555555\";\n", indent,
                       quoted("cluster_" + full), indent, quoted(full));
    write_frame(out, inner, full, m, s, depth + 1);
    out += indent + "}\n";
  }
  for (size_t i : f.blocks) {
    const auto& node = *m.nodes[i];
    // A block with no group stays white. Colours repeat after ten groups: index 12 takes
    // palette[2].
    const int group = i < s.rate_of.size() ? s.rate_of[i] : -1;
    const char* fill = group < 0 ? "#ffffff" : palette[size_t(group) % std::size(palette)];
    // The wires refer to the full name, so it identifies the node; only the label drops the
    // frame's path. In "servo", five characters long, substr(6) shows "servo.pi" as "pi".
    out += fmt::format("{}{} [label = {}, fillcolor = {}];\n", indent, quoted(node.name()),
                       quoted(fmt::format("{}\n{}\n{}", node.name().substr(path.empty() ? 0 : path.size() + 1),
                                          node.kind(), time_label(s, i))),
                       quoted(fill));
  }
}

}  // namespace

std::string diagram_dot(const blocks::model& m, const blocks::block_schedule& s) {
  frame top;
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    frame* f = &top;
    const std::string& name = m.nodes[i]->name();
    // Goes down one frame per dot, creating frames as needed: "servo.pi.gain" ends in top, servo,
    // pi, and its last segment makes no frame.
    for (size_t at = 0, dot; (dot = name.find('.', at)) != std::string::npos; at = dot + 1)
      f = &f->inner[name.substr(at, dot - at)];
    f->blocks.push_back(i);
  }
  std::string out = fmt::format("digraph {} {{\n  label = {}; labelloc = t; rankdir = LR; fontname = \"Helvetica\";\n"
                                "  node [shape = box, style = \"rounded,filled\", fontname = \"Helvetica\"];\n"
                                "  edge [fontname = \"Helvetica\", fontsize = 9];\n",
                                quoted(m.title), quoted(m.title));
  write_frame(out, top, "", m, s, 1);
  for (const auto& w : m.wires) {
    const auto& from = *m.nodes[size_t(w.from.node)];
    const auto& to = *m.nodes[size_t(w.to.node)];
    // Dashed marks a wire into an input without direct feed-through, the kind that breaks a loop.
    out += fmt::format("  {} -> {} [label = {}{}];\n", quoted(from.name()), quoted(to.name()),
                       quoted(from.output_names()[size_t(w.from.port)] + " → " + to.input_names()[size_t(w.to.port)]),
                       to.feeds_through(w.to.port) ? "" : ", style = dashed");
  }
  // The legend: one swatch per rate group.
  out += "  subgraph cluster_legend {\n    label = \"rate groups\"; style = dashed;\n";
  // Labels count from 1 but rates and colours from 0, with the same wrap-around as the blocks.
  for (size_t r = 0; r < s.rates.size(); ++r)
    out += fmt::format("    {} [label = {}, fillcolor = {}];\n", quoted(fmt::format("rate group {}", r + 1)),
                       quoted(fmt::format("group {}: {}", r + 1,
                                          s.rate_continuous[r] ? std::string("continuous")
                                                               : fmt::format("{} s", s.rates[r].period))),
                       quoted(palette[r % std::size(palette)]));
  out += "  }\n}\n";
  return out;
}

void draw_diagram(const blocks::model& m, const blocks::block_schedule& s, const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  // The comparison is exact, so ".PNG" is refused.
  if (ext != ".png" && ext != ".svg")
    throw std::runtime_error(fmt::format("'{}': --graph draws a .png or an .svg", file.string()));
  // dot draws into a private scratch folder; the picture then replaces the
  // file only once complete (and is removed if the tool is stopped).
  const output::scratch_folder scratch;
  const std::filesystem::path dot_file = scratch.path() / "diagram.dot", drawn = scratch.path() / ("diagram" + ext);
  output::write_file(dot_file, [&](std::ostream& out) { out << diagram_dot(m, s); });
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dot wants the format without its point: ".png" gives "-Tpng". Named strings give argv writable
  // storage that lasts through the spawn.
  std::string program = "dot", format = "-T" + ext.substr(1), out = "-o" + drawn.string(), in = dot_file.string();
  char* argv[] = {program.data(), format.data(), out.data(), in.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number directly, which is why `failed` is compared with ENOENT
  // below.
  const int failed = posix_spawnp(&pid, "dot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (failed == 0)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  if (failed == ENOENT) throw std::runtime_error("dot is not on PATH (install graphviz to draw the diagram)");
  if (failed != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("'{}': dot could not draw the diagram", file.string()));
  output::copy_out(drawn, file);
}

}  // namespace capfront::sfun
