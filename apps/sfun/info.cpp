/*
 * Describes one block by initialising an instance and reading back the SimStruct it filled in.
 * describe_block uses the caller's parameters or rows of zeros, compares the block with the
 * declaration file beside the plug-in when there is one, and then prints parameters, ports, sample
 * time, options and state sizes. Names and units come from the declaration, the rest of the port
 * details from the block itself.
 */
#include "block_declaration.h"
#include "json_parameters.h"
#include "sfun_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

namespace capfront::sfun {
namespace {

// Types other than double show their number.
std::string data_type(int_T t) { return t == DYNAMICALLY_TYPED ? "dynamically typed" : t == SS_DOUBLE ? "double" : fmt::format("type {}", t); }

// The marker for a dynamic width is a negative number, so it must be caught before it prints as a
// width.
std::string width(int_T w) { return w == DYNAMICALLY_SIZED ? "dynamically sized" : fmt::format("width {}", w); }

std::string complexity(int_T c) {
  return c == COMPLEX_INHERITED ? "complexity inherited" : c == COMPLEX_YES ? "complex" : "real";
}

std::string frames(int_T f) { return f == FRAME_INHERITED ? "frames inherited" : f == FRAME_YES ? "frame-based" : "not frame-based"; }

// The names from the declaration beside the plug-in, when there is one.
std::optional<blocks::block_declaration> declaration(const blocks::block_plugin& plugin) {
  // A copy of the plug-in's path, changed in place by the test below, so that `file` names the
  // .toml when it is read.
  auto file = plugin.path();
  if (!std::filesystem::exists(file.replace_extension(".toml"))) return std::nullopt;
  return blocks::read_block_declaration(file);
}

// The pointer to member lets one function serve inputs and outputs. Without a declaration, or past
// its last port, the text is empty; otherwise it brings its own leading space, so a line starts
// "0:" or "0 vin [V]:".
template <typename Ports>
std::string port_name(const std::optional<blocks::block_declaration>& d, Ports blocks::block_declaration::*ports,
                      int_T k) {
  if (!d || size_t(k) >= ((*d).*ports).size()) return "";
  const auto& p = ((*d).*ports)[size_t(k)];
  return p.unit.empty() ? " " + p.name : fmt::format(" {} [{}]", p.name, p.unit);
}

std::string parameter_lines(const blocks::block_declaration& d) {
  std::string out = fmt::format("  parameters ({}):\n", d.file.string());
  for (size_t i = 0; i < d.parameters.size(); ++i) {
    const auto& p = d.parameters[i];
    std::vector<std::string> elements;
    for (const auto& e : p.elements) elements.push_back(e.unit.empty() ? e.name : fmt::format("{} [{}]", e.name, e.unit));
    out += fmt::format("    {}: {} (\"{}\"): {}\n", i + 1, p.name, p.label, fmt::join(elements, ", "));
  }
  return out;
}

// Without params, the block declares itself for zeros, so a sample time or width it derives from a
// parameter may differ from real use.
std::unique_ptr<blocks::block_instance> initialise(std::shared_ptr<const blocks::block_plugin> plugin,
                                                   const nlohmann::json* params) {
  if (params) return std::make_unique<blocks::block_instance>(plugin, blocks::parameters_from_json(*params, plugin->name()));
  std::vector<blocks::mx_ptr> zeros;
  const std::vector<double> values(64, 0.0);
  for (int i = 0; i < plugin->parameter_count(); ++i) zeros.push_back(blocks::make_double_row(values));
  return std::make_unique<blocks::block_instance>(plugin, std::move(zeros));
}

}  // namespace

std::string describe_block(std::shared_ptr<const blocks::block_plugin> plugin, const nlohmann::json* params) {
  const auto block = initialise(plugin, params);
  // Refers into the block, which therefore has to stay alive until the text is complete.
  const SimStruct& S = block->simstruct();
  const auto names = declaration(*plugin);
  // Done before any text is built, because the names below are matched to ports by index alone.
  if (names) check_declaration(*names, *block);
  std::string out = fmt::format("{} ({})\n", S.sfunctionName, plugin->path().string());
  out += fmt::format("  level-{} S-function, {} dialog parameters{}\n", S.sfunctionLevel, S.numSFcnParams,
                     S.methods.checkParameters ? ", checked by mdlCheckParameters" : "");
  if (names) out += parameter_lines(*names);
  out += fmt::format("  input ports: {}\n", S.numInputPorts);
  for (int_T k = 0; k < S.numInputPorts; ++k) {
    const auto& p = S.inputPorts[k];
    out += fmt::format("    {}{}: {}, {}, {}, direct feed-through {}, {}\n", k, port_name(names, &blocks::block_declaration::inputs, k), width(p.width), data_type(p.dataType),
                       complexity(p.complexSignal), p.directFeedThrough, frames(p.frameData));
  }
  out += fmt::format("  output ports: {}\n", S.numOutputPorts);
  for (int_T k = 0; k < S.numOutputPorts; ++k) {
    const auto& p = S.outputPorts[k];
    out += fmt::format("    {}{}: {}{}, {}, {}, {}\n", k, port_name(names, &blocks::block_declaration::outputs, k), width(p.width), p.numDimensions == 1 ? " (vector)" : "",
                       data_type(p.dataType), complexity(p.complexSignal), frames(p.frameData));
  }
  // Only the first sample time and offset are printed, even when the count is larger. The note
  // tells the reader that these values came from zero parameters.
  out += fmt::format("  sample times: {}; sample time {}, offset {}{}\n", S.numSampleTimes, S.sampleTimes[0],
                     S.offsetTimes[0], params ? "" : " (parameters all zero)");
  out += fmt::format("  options: 0x{:08X}\n", S.options);
  out += fmt::format("  sim-state compliance {}, sample-time inheritance rule {}\n", S.sizeFlags.simStateCompliance,
                     S.sizeFlags.modelRefTsInhRule);
  out += fmt::format(
      "  states: {} continuous, {} discrete; work vectors: {} real, {} integer, {} pointer; modes {}; "
      "nonsampled zero crossings {}\n",
      S.numContStates, S.numDiscStates, S.numRWork, S.numIWork, S.numPWork, S.numModes, S.numNonsampledZCs);
  return out;
}

}  // namespace capfront::sfun
