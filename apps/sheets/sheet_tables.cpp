/*
 * Turns a plug-in's declaration into the Markdown text of its sheet. The component and block
 * functions each append rows to one string and throw undocumented at the first gap they find, so a
 * caller gets a complete sheet or none.
 */
#include "sheet_tables.h"

#include <fmt/format.h>

namespace capfront::sheets {
namespace {

// Being noreturn, it lets callers use a looked-up entry or an optional value straight after the
// check.
[[noreturn]] void missing(const std::filesystem::path& file, const std::string& what) {
  throw undocumented(file.string() + ": " + what);
}

// Gives the shortest text that reads back as the same double, so 1e-12 prints as 1e-12.
std::string number(double value) { return fmt::format("{}", value); }

// Puts each name in back quotes with one space between them; an empty list gives an empty string.
std::string code_list(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "`" : " `") + name + "`";
  return text;
}

}  // namespace

// The rows follow the order of asked. A parameter that is declared but not asked for gets no row,
// while one asked for but not declared is an error.
std::string component_tables(const circuit::component_declaration& d, const std::vector<std::string>& asked) {
  if (d.description.empty()) missing(d.file, "no 'description' of the component");
  std::string text = fmt::format("{}: {}.\n\n", d.component, d.description);
  text += "Netlist nodes, in order: " + code_list(circuit::netlist_nodes(d)) + "\n";
  if (!d.controls.empty()) text += "(a control voltage is the difference of its two nodes).\n";
  text += "\n| Parameter | Unit | Default | Range | Description |\n|---|---|---|---|---|\n";
  for (const auto& name : asked) {
    // This skip must come before the lookup, or a name such as p1.GMIN would be reported as
    // missing.
    if (name.find('.') != std::string::npos) continue;  // a terminal's node parameter, set by the engine
    const auto p = d.parameters.find(name);
    if (p == d.parameters.end()) missing(d.file, "the component's parameter '" + name + "' is not in [parameters]");
    const auto& declared = p->second;
    if (declared.description.empty() || !declared.default_value || declared.range.empty())
      missing(d.file, "parameter '" + name + "' needs a description, a default and a range");
    text += fmt::format("| `{}` | {} | {} | {} | {} |\n", name, declared.unit, number(*declared.default_value),
                        declared.range, declared.description);
  }
  return text;
}

// Unlike a component's table, this one lists whatever is declared, with one row for each element
// of a parameter.
std::string block_tables(const blocks::block_declaration& d) {
  if (d.description.empty()) missing(d.file, "no 'description' of the block");
  std::string text = fmt::format("{}: {}.\n\n", d.block, d.description);
  text += "| Parameter | Element | Unit | Range | Description |\n|---|---|---|---|---|\n";
  for (std::size_t i = 0; i < d.parameters.size(); ++i) {
    const auto& p = d.parameters[i];
    for (const auto& e : p.elements) {
      if (e.description.empty() || e.range.empty())
        missing(d.file, "element '" + p.name + "." + e.name + "' needs a description and a range");
      // A default is optional here and is shown within the range column: a range of >= 0 with
      // default 0.5 reads ">= 0; may be left out (0.5)".
      const std::string range = e.default_value ? e.range + "; may be left out (" + number(*e.default_value) + ")" : e.range;
      // Parameters are numbered from 1, whereas the ports below are numbered from 0.
      text += fmt::format("| {} `{}` | `{}` | {} | {} | {} |\n", i + 1, p.name, e.name, e.unit.empty() ? "-" : e.unit,
                          range, e.description);
    }
  }
  text += "\n| Port | Name | Unit | Signal | Description |\n|---|---|---|---|---|\n";
  // Appends to the shared text, so the order of the two calls sets the order of the rows; k starts
  // again at 0 for the outputs.
  const auto ports = [&](const std::vector<blocks::port_declaration>& list, const char* direction) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      const auto& port = list[k];
      if (port.description.empty()) missing(d.file, std::string(direction) + " '" + port.name + "' needs a description");
      text += fmt::format("| {} {} | `{}` | {} | {} | {} |\n", direction, k, port.name, port.unit.empty() ? "-" : port.unit,
                          port.complex ? "complex" : "real", port.description);
    }
  };
  ports(d.inputs, "input");
  ports(d.outputs, "output");
  return text;
}

}  // namespace capfront::sheets
