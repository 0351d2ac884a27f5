/*
 * Reads a block's TOML declaration into plain records and compares them with the block the plug-in
 * itself sets up. read_block_declaration opens the file and passes its tables to read_parameter
 * and read_ports, which report faults through the toml_file; a file_error on that path leaves as a
 * block_error. The vectors keep the order of the file, and the index functions search them by
 * name. Reading does not consult the plug-in: check_declaration is a separate step that needs a
 * block_instance whose sizes are already declared.
 */
#include "block_declaration.h"

#include "toml_places.h"

#include <fmt/format.h>

namespace capfront::blocks {
namespace {

// Returns the first exact match, or -1. The duplicate checks below depend on it being the first.
template <typename Named>
int index_of(const std::vector<Named>& items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) return int(i);
  return -1;
}

// A missing key gives an empty array, so the callers' loops simply do not run; it is static
// because a reference to it is returned. The type check is what lets callers use as_table() on
// every entry without testing for null.
const toml::array& array_of_tables(const toml_file& f, std::string_view key) {
  static const toml::array none;
  const toml::node* n = f.root().get(key);
  if (!n) return none;
  if (!n->is_array_of_tables()) f.fail(*n, fmt::format("'{}' must be written [[{}]]", key, key));
  return *n->as_array();
}

std::vector<port_declaration> read_ports(const toml_file& f, std::string_view key) {
  std::vector<port_declaration> ports;
  for (const auto& node : array_of_tables(f, key)) {
    const auto& t = *node.as_table();
    f.only_keys(t, {"name", "unit", "width", "complex", "description"}, fmt::format("an {}", key));
    port_declaration p;
    p.name = f.required_string(t, "name");
    p.unit = f.string(t, "unit").value_or("");
    p.complex = f.boolean(t, "complex").value_or(false);
    p.description = f.string(t, "description").value_or("");
    const double width = f.number(t, "width").value_or(1.0);
    // Refuses 0, fractions and NaN: 2.5 becomes 2 as an int and no longer compares equal, and NaN
    // fails the first comparison, before the conversion is reached.
    if (!(width >= 1.0 && width == double(int(width)))) f.fail(t, "'width' must be a whole number of 1 or more");
    p.width = int(width);
    // Looked up before the port is added, so a match is an earlier port. Inputs and outputs are
    // read by separate calls, so an input and an output may share a name.
    if (index_of(ports, p.name) >= 0) f.fail(t, fmt::format("{} '{}' is declared twice", key, p.name));
    ports.push_back(std::move(p));
  }
  return ports;
}

parameter_declaration read_parameter(const toml_file& f, const toml::table& t) {
  f.only_keys(t, {"name", "label", "elements"}, "a parameter");
  parameter_declaration p;
  p.name = f.required_string(t, "name");
  p.label = f.string(t, "label").value_or(p.name);
  const toml::node* elements = t.get("elements");
  // The array has to be there but may be empty, which gives a parameter without elements.
  if (!elements || !elements->is_array()) f.fail(t, fmt::format("parameter '{}' needs an array 'elements'", p.name));
  for (const auto& e : *elements->as_array()) {
    if (!e.is_table()) f.fail(e, "an element is a table { name = ..., unit = ... }");
    const auto& et = *e.as_table();
    f.only_keys(et, {"name", "unit", "default", "description", "range"}, "an element");
    // The values are in the member order of element_declaration; several members are strings, so
    // reordering them there would still compile and mix up the fields. An absent default stays
    // empty and so differs from a default of 0.
    element_declaration d{f.required_string(et, "name"), f.string(et, "unit").value_or(""), f.number(et, "default"),
                          f.string(et, "description").value_or(""), f.string(et, "range").value_or("")};
    if (p.element_index(d.name) >= 0) f.fail(e, fmt::format("element '{}' is declared twice", d.name));
    p.elements.push_back(std::move(d));
  }
  return p;
}

}  // namespace

int parameter_declaration::element_index(std::string_view element) const { return index_of(elements, element); }
std::vector<std::string> parameter_names(const block_declaration& declaration) {
  std::vector<std::string> names;
  for (const auto& p : declaration.parameters) names.push_back(p.name);
  return names;
}

std::vector<std::string> element_names(const parameter_declaration& parameter) {
  std::vector<std::string> names;
  for (const auto& e : parameter.elements) names.push_back(e.name);
  return names;
}

int block_declaration::parameter_index(std::string_view name) const { return index_of(parameters, name); }
int block_declaration::input_index(std::string_view name) const { return index_of(inputs, name); }
int block_declaration::output_index(std::string_view name) const { return index_of(outputs, name); }

// The try spans the whole function body, so it also covers the construction of the toml_file.
block_declaration read_block_declaration(const std::filesystem::path& file) try {
  const toml_file f(file);
  f.only_keys(f.root(), {"block", "description", "parameter", "input", "output"}, "a block declaration");
  block_declaration d;
  d.file = file;
  d.block = f.required_string(f.root(), "block");
  d.description = f.string(f.root(), "description").value_or("");
  for (const auto& node : array_of_tables(f, "parameter")) {
    d.parameters.push_back(read_parameter(f, *node.as_table()));
    // The parameter is already in the list here, so a unique name is found at the last index. For
    // "a", "b", "a" the search returns 0 instead of 2, which shows the duplicate.
    if (d.parameter_index(d.parameters.back().name) != int(d.parameters.size()) - 1)
      f.fail(node, fmt::format("parameter '{}' is declared twice", d.parameters.back().name));
  }
  d.inputs = read_ports(f, "input");
  d.outputs = read_ports(f, "output");
  return d;
} catch (const file_error& e) {
  throw block_error(e.what());
}

block_declaration declaration_of(const block_plugin& plugin) {
  auto file = plugin.path();
  // Changes a copy of the path and replaces its last extension alone: "gain.mexa64" becomes
  // "gain.toml".
  file.replace_extension(".toml");
  if (!std::filesystem::exists(file))
    throw block_error(fmt::format("{} has no declaration file: {} is missing", plugin.name(), file.string()));
  return read_block_declaration(file);
}

// The counts are compared before the widths because the width check indexes the plug-in's port
// records by the declaration's port count. The first difference throws.
void check_declaration(const block_declaration& d, const block_instance& block) {
  const SimStruct& S = block.simstruct();
  // The text passed in is left open at its end: "3 parameters differ from the 2" is completed by
  // "the plug-in ... declares".
  const auto mismatch = [&](const std::string& what) {
    throw block_error(fmt::format("{}: {} the plug-in {} declares", d.file.string(), what, block.name()));
  };
  if (d.block != block.name()) mismatch(fmt::format("block '{}' is not", d.block));
  if (int(d.parameters.size()) != S.numSFcnParams)
    mismatch(fmt::format("{} parameters differ from the {}", d.parameters.size(), S.numSFcnParams));
  if (int(d.inputs.size()) != S.numInputPorts)
    mismatch(fmt::format("{} input ports differ from the {}", d.inputs.size(), S.numInputPorts));
  if (int(d.outputs.size()) != S.numOutputPorts)
    mismatch(fmt::format("{} output ports differ from the {}", d.outputs.size(), S.numOutputPorts));
  const auto widths = [&](const auto& ports, const auto* records, const char* kind) {
    for (size_t k = 0; k < ports.size(); ++k) {
      // A width the block leaves to its driver counts as 1, the same rule block_instance applies
      // when it lays out signals.
      const int w = records[k].width == DYNAMICALLY_SIZED ? 1 : records[k].width;
      if (ports[k].width != w)
        mismatch(fmt::format("width {} of {} '{}' differs from the width {}", ports[k].width, kind, ports[k].name, w));
    }
  };
  widths(d.inputs, S.inputPorts, "input");
  widths(d.outputs, S.outputPorts, "output");
}

}  // namespace capfront::blocks
