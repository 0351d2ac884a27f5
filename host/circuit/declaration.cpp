/*
 * Turns a component's TOML file into a component_declaration and compares the names in it with
 * what the plug-in declares. read_declaration looks only at the form of the file, so its result
 * still needs check_declaration before the names can be relied on to exist. Both report the first
 * problem they meet by throwing declaration_error.
 */
#include "declaration.h"

#include <toml++/toml.h>

#include <algorithm>

namespace capfront::circuit {

namespace {
std::string text(const toml::node_view<const toml::node>& node, const std::filesystem::path& file, const char* key) {
  // A missing key gives an empty node view and so no value, which ends in the same error as a
  // value of another type.
  auto value = node.value<std::string>();
  if (!value) throw declaration_error(file.string() + ": '" + key + "' must be a string");
  return *value;
}
}  // namespace

component_declaration read_declaration(const std::filesystem::path& file) {
  toml::table table;
  try {
    // The parser's exception is turned into declaration_error, so callers have one type to catch
    // and the message names the file.
    table = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    throw declaration_error(file.string() + ": " + std::string(e.description()));
  }
  component_declaration d;
  d.file = file;
  const toml::table& t = table;
  d.component = text(t["component"], file, "component");
  // An absent key, or one that is not an array, leaves the list empty; an entry that is not a
  // string becomes an empty string.
  if (const auto* terminals = t["terminals"].as_array())
    for (const auto& x : *terminals) d.terminals.push_back(x.value_or(std::string()));
  if (const auto* controls = t["controls"].as_array())
    for (const auto& x : *controls) d.controls.push_back(x.value_or(std::string()));
  if (const auto* branches = t["branch"].as_array())
    for (const auto& b : *branches) {
      const auto* bt = b.as_table();
      if (!bt) throw declaration_error(file.string() + ": each [[branch]] must be a table");
      const toml::table& r = *bt;
      // The values are matched by position, so their order must stay that of branch_declaration's
      // fields.
      d.branches.push_back({text(r["positive"], file, "positive"), text(r["negative"], file, "negative"),
                            text(r["across"], file, "across"), text(r["through"], file, "through")});
    }
  if (const auto* initial = t["initial"].as_table())
    for (const auto& [variable, parameter] : *initial)
      d.initial.emplace_back(std::string(variable.str()), parameter.value_or(std::string()));
  return d;
}

void check_declaration(const component_declaration& d, const network::group& group,
                       const std::vector<std::string>& parameter_names, const std::filesystem::path& plugin_file) {
  std::vector<std::string> inputs;
  for (const auto* v : group.inputs) inputs.push_back(v->name);
  auto has = [](const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  auto fail = [&](const std::string& what) {
    throw declaration_error(d.file.string() + ": " + what + ", which " + plugin_file.string() + " does not declare");
  };
  // A terminal is declared by its bare name but matched through its voltage input: "a" needs an
  // input called "a.v".
  for (const auto& t : d.terminals)
    if (!has(inputs, t + ".v")) fail("terminal " + t);
  for (const auto& b : d.branches)
    for (const auto& v : {b.across, b.through})
      if (!has(inputs, v)) fail("variable " + v);
  for (const auto& c : d.controls)
    if (!has(inputs, c)) fail("control " + c);
  for (const auto& [variable, parameter] : d.initial) {
    if (!has(inputs, variable)) fail("variable " + variable);
    if (!has(parameter_names, parameter)) fail("parameter " + parameter);
  }
}

}  // namespace capfront::circuit
