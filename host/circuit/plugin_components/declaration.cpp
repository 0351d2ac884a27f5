/*
 * Turns a component's TOML file into a component_declaration and holds it against the plug-in it
 * belongs to. load_declaration runs the whole path: read_declaration parses the file, rejects
 * unknown keys and fills one struct section by section, then check_declaration compares the names
 * in it with the inputs and parameters of an instance set up for that purpose. The reading half
 * knows only the file, so a variable the component lacks surfaces in the check. Both halves stop
 * at the first fault with a declaration_error. mode_names_of later picks the mode entries that
 * suit a given instance.
 */
#include "declaration.h"

#include "parameter_units.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace capfront::circuit {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// For messages: {p, n} becomes 'p', 'n', and an empty list gives an empty text.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "'" : ", '") + name + "'";
  return text;
}

// Puts the file's path in front of its messages. It holds the path by reference, so the path must
// outlive the reader; read_declaration builds it on its own argument.
struct reader {
  const std::filesystem::path& file;

  [[noreturn]] void fail(const std::string& what) const { throw declaration_error(file.string() + ": " + what); }

  // Only the keys this file may have, so that a misspelt one is not
  // silently left out.
  void only_keys(const toml::table& table, std::set<std::string> allowed, const std::string& where) const {
    for (const auto& [key, value] : table)
      if (!allowed.contains(std::string(key.str())))
        fail("unknown key '" + std::string(key.str()) + "'" + (where.empty() ? "" : " in " + where));
  }

  // `where` is joined directly to the key and must bring its own dot: "branch[0]." and "across"
  // are reported as 'branch[0].across'. only_keys takes the same place without the dot.
  std::string text(const toml::table& table, const std::string& key, const std::string& where) const {
    const auto* node = table.get(key);
    if (!node) fail("key '" + where + key + "' is missing");
    // A value of another type, such as a number or a table, yields no string here, so it ends in
    // the same message as an empty string.
    const auto value = node->value<std::string>();
    if (!value || value->empty()) fail("key '" + where + key + "' must be a non-empty string");
    return *value;
  }

  // Keeps the order of the array, which for terminals becomes the node order of netlist_nodes. An
  // optional key that is absent gives the same empty list as an empty array.
  std::vector<std::string> names(const toml::table& table, const std::string& key, bool required) const {
    const auto* node = table.get(key);
    if (!node) {
      if (required) fail("key '" + key + "' is missing");
      return {};
    }
    const auto* array = node->as_array();
    if (!array) fail("key '" + key + "' must be an array of names");
    std::vector<std::string> out;
    for (const auto& item : *array) {
      const auto value = item.value<std::string>();
      if (!value || value->empty()) fail("key '" + key + "' must be an array of names");
      if (contains(out, *value)) fail("'" + *value + "' appears twice in '" + key + "'");
      out.push_back(*value);
    }
    return out;
  }
};

// The file as a TOML table; fails naming the file, and the line where the
// TOML is at fault.
toml::table parse_declaration(const reader& r) {
  const std::filesystem::path& file = r.file;
  std::error_code error;
  // With an error_code these queries return false instead of throwing filesystem_error, so a
  // missing or unreadable path still ends in a declaration_error. A directory takes the first
  // message, a missing file the second.
  if (!std::filesystem::is_regular_file(file, error))
    r.fail(std::filesystem::exists(file, error) ? "not a regular file"
                                                : "no such file; a component plug-in has its declaration file beside it");
  try {
    return toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    throw declaration_error(file.string() + (begin.line ? ":" + std::to_string(begin.line) : std::string()) + ": " +
                            std::string(e.description()));
  }
}

// The [[branch]] tables: each names two terminals and its across and through variables.
void read_branches(const reader& r, const toml::node* node, component_declaration& d) {
  // A single [branch] header makes a table, not an array, and is refused here. d.terminals must be
  // filled before this call, as each end of a branch is looked up in it.
  const auto* branches = node->as_array();
  if (!branches) r.fail("'branch' must be an array of tables ([[branch]])");
  for (std::size_t k = 0; k < branches->size(); ++k) {
    const auto* branch = (*branches)[k].as_table();
    // Tables are counted from 0 in messages, so the second [[branch]] is branch[1].
    const std::string where = "branch[" + std::to_string(k) + "].";
    if (!branch) r.fail("'branch' must be an array of tables ([[branch]])");
    r.only_keys(*branch, {"positive", "negative", "across", "through"}, "branch[" + std::to_string(k) + "]");
    branch_declaration b{r.text(*branch, "positive", where), r.text(*branch, "negative", where),
                         r.text(*branch, "across", where), r.text(*branch, "through", where)};
    // The loop goes over the addresses of the two members, so comparing the pointer tells which
    // key to name even when both ends have the same terminal name.
    for (const auto* terminal : {&b.positive, &b.negative})
      if (!contains(d.terminals, *terminal))
        r.fail("key '" + where + (terminal == &b.positive ? "positive" : "negative") + "' names '" + *terminal +
               "', which is not one of the terminals " + quoted_list(d.terminals));
    d.branches.push_back(std::move(b));
  }
}

// [initial]: each variable's _0 parameter.
void read_initial(const reader& r, const toml::node* node, component_declaration& d) {
  // A variable name with a dot has to be quoted in the file: a bare p.v = "x_0" is a nested table
  // p in TOML, and its entry then fails below as not being a string.
  const auto* initial = node->as_table();
  if (!initial) r.fail("'initial' must be a table of variable = \"parameter_0\"");
  for (const auto& [variable, parameter] : *initial) {
    const auto name = parameter.value<std::string>();
    const std::string key = "initial." + std::string(variable.str());
    if (!name || name->empty()) r.fail("key '" + key + "' must be a non-empty string");
    if (!name->ends_with("_0")) r.fail("key '" + key + "' names '" + *name + "', which is no _0 parameter");
    // The entries come in the key order of the TOML table, not in file order. Whether the variable
    // and the parameter exist is settled in check_declaration.
    d.initial.emplace_back(std::string(variable.str()), *name);
  }
}

// [units]: each element variable's unit.
void read_units(const reader& r, const toml::node* node, component_declaration& d) {
  // The unit text only has to be non-empty; unlike the units of [parameters], it is not compared
  // with the known parameter units.
  const auto* units = node->as_table();
  if (!units) r.fail("'units' must be a table of variable = \"unit\"");
  for (const auto& [variable, unit] : *units) {
    const auto text = unit.value<std::string>();
    if (!text || text->empty()) r.fail("key 'units." + std::string(variable.str()) + "' must be a non-empty string");
    d.units.emplace_back(std::string(variable.str()), *text);
  }
}

// [parameters]: each parameter's unit and range.
void read_parameters(const reader& r, const toml::node* node, component_declaration& d) {
  const auto* parameters = node->as_table();
  if (!parameters) r.fail("'parameters' must be a table of name = \"unit\" or name = { unit = ..., min = ..., max = ... }");
  for (const auto& [name, entry] : *parameters) {
    const std::string key = "parameters." + std::string(name.str());
    parameter_declaration p;
    // The short form L = "mH" sets the unit alone. The table form L = { unit = "mH", min = 0 }
    // must give the unit too, and what it omits stays unset.
    if (const auto unit = entry.value<std::string>()) {
      p.unit = *unit;
    } else if (const auto* t = entry.as_table()) {
      r.only_keys(*t, {"unit", "min", "max", "description", "default", "range"}, key);
      p.unit = r.text(*t, "unit", key + ".");
      if (t->contains("description")) p.description = r.text(*t, "description", key + ".");
      if (t->contains("range")) p.range = r.text(*t, "range", key + ".");
      for (const char* bound : {"min", "max", "default"})
        if (const auto* b = t->get(bound)) {
          // A whole number such as min = 0 converts to double, so bounds need no decimal point.
          const auto value = b->value<double>();
          if (!value) r.fail("key '" + key + "." + bound + "' must be a number");
          // Copied to a std::string so that == below compares the text; between two char pointers
          // it would compare addresses.
          const std::string b_name = bound;
          (b_name == "min" ? p.min : b_name == "max" ? p.max : p.default_value) = *value;
        }
    } else {
      r.fail("key '" + key + "' must be a unit string or a table with unit, min, max, description, default and range");
    }
    if (!valid_parameter_unit(p.unit)) r.fail("key '" + key + "' gives the unit '" + p.unit + "', which is none of " + known_parameter_units());
    d.parameters[std::string(name.str())] = p;
  }
}

// The [[modes]] tables, in file order.
void read_modes(const reader& r, const toml::node* node, component_declaration& d) {
  const auto* modes = node->as_array();
  if (!modes) r.fail("'modes' must be an array of tables ([[modes]])");
  for (std::size_t k = 0; k < modes->size(); ++k) {
    const auto* mode = (*modes)[k].as_table();
    const std::string where = "modes[" + std::to_string(k) + "]";
    if (!mode) r.fail("'modes' must be an array of tables ([[modes]])");
    r.only_keys(*mode, {"name", "flags", "parameters"}, where);
    // Flags and parameters start empty and stay so when their keys are absent. Empty flags are
    // exempt from the count check in check_declaration, and empty parameters suit any instance in
    // mode_names_of.
    mode_name m{r.text(*mode, "name", where + "."), {}, {}};
    if (const auto* flags = mode->get("flags")) {
      const auto* array = flags->as_array();
      if (!array) r.fail("key '" + where + ".flags' must be an array of 0 and 1");
      for (const auto& flag : *array) {
        const auto value = flag.value<std::int64_t>();
        if (!value || (*value != 0 && *value != 1)) r.fail("key '" + where + ".flags' must be an array of 0 and 1");
        m.flags.push_back(static_cast<std::int32_t>(*value));
      }
    }
    if (const auto* parameters = mode->get("parameters")) {
      const auto* values = parameters->as_table();
      if (!values) r.fail("key '" + where + ".parameters' must be a table of name = number");
      for (const auto& [name, value] : *values) {
        const auto number = value.value<double>();
        if (!number) r.fail("key '" + where + ".parameters." + std::string(name.str()) + "' must be a number");
        m.parameters.emplace_back(std::string(name.str()), *number);
      }
    }
    // File order has to be kept, because the first entry that applies names the mode.
    d.modes.push_back(std::move(m));
  }
}

}  // namespace

std::filesystem::path declaration_file_of(const std::filesystem::path& plugin_file) {
  // stem() drops only the last extension: lib/a.b.mexa64 leads to lib/a.b.toml.
  return plugin_file.parent_path() / (plugin_file.stem().string() + ".toml");
}

component_declaration read_declaration(const std::filesystem::path& file) {
  const reader r{file};
  const toml::table table = parse_declaration(r);
  r.only_keys(table, {"component", "description", "terminals", "controls", "branch", "initial", "units", "parameters", "modes"}, "");

  component_declaration d;
  d.file = file;
  d.component = r.text(table, "component", "");
  if (table.contains("description")) d.description = r.text(table, "description", "");
  d.terminals = r.names(table, "terminals", true);
  if (d.terminals.empty()) r.fail("key 'terminals' names no terminal");
  if (table.contains("description")) d.description = r.text(table, "description", "");
  d.controls = r.names(table, "controls", false);

  // The optional sections come after the terminals because read_branches checks against them. A
  // section that is absent leaves its list or map empty.
  if (const auto* node = table.get("branch")) read_branches(r, node, d);
  if (const auto* node = table.get("initial")) read_initial(r, node, d);
  if (const auto* node = table.get("units")) read_units(r, node, d);
  if (const auto* node = table.get("parameters")) read_parameters(r, node, d);
  if (const auto* node = table.get("modes")) read_modes(r, node, d);
  return d;
}

// Terminals p and n with a control vT give p, n, vT+, vT-, so the count is the terminals plus
// twice the controls.
std::vector<std::string> netlist_nodes(const component_declaration& declaration) {
  std::vector<std::string> nodes = declaration.terminals;
  for (const auto& control : declaration.controls) {
    nodes.push_back(control + "+");
    nodes.push_back(control + "-");
  }
  return nodes;
}

// Compares names exactly, including case, and throws at the first mismatch, so a file with several
// faults reveals them one at a time.
void check_declaration(const component_declaration& declaration, const network::group& group,
                       const std::vector<std::string>& parameter_names, const std::filesystem::path& plugin_file) {
  std::vector<std::string> inputs;
  for (const auto* v : group.inputs) inputs.push_back(v->name);
  const auto fail = [&](const std::string& what) {
    throw declaration_error(declaration.file.string() + " does not match the plug-in " + plugin_file.string() + ": " +
                            what);
  };
  const auto need_input = [&](const std::string& variable, const std::string& role) {
    if (!contains(inputs, variable))
      fail(role + " '" + variable + "' is not one of the component's inputs " + quoted_list(inputs));
  };

  const std::string plugin_name = plugin_file.stem().string();
  if (declaration.component != plugin_name)
    fail("it declares the component '" + declaration.component + "', the plug-in is '" + plugin_name + "'");
  // A terminal p needs the input p.v and both parameters p.Temperature and p.GMIN.
  for (const auto& terminal : declaration.terminals) {
    need_input(terminal + ".v", "terminal voltage");
    for (const char* node_parameter : {".Temperature", ".GMIN"})
      if (!contains(parameter_names, terminal + node_parameter))
        fail("terminal '" + terminal + "' has no node parameter '" + terminal + node_parameter + "'");
  }
  for (const auto& b : declaration.branches) {
    need_input(b.across, "across variable");
    need_input(b.through, "through variable");
  }
  for (const auto& control : declaration.controls) need_input(control, "control");
  for (const auto& [variable, parameter] : declaration.initial) {
    need_input(variable, "initial-value variable");
    if (!contains(parameter_names, parameter))
      fail("initial value '" + parameter + "' is not one of the component's parameters " +
           quoted_list(parameter_names));
  }
  for (const auto& unit : declaration.units) need_input(unit.first, "[units] variable");
  for (const auto& [parameter, unit] : declaration.parameters)
    if (!contains(parameter_names, parameter))
      fail("[parameters] gives a unit to '" + parameter + "', which is not one of the component's parameters " +
           quoted_list(parameter_names));
  // Slot 1 of the group is the mode-flag method and its size is the number of flags. Without the
  // method or its size the count is 0, and a mode entry that lists flags is then refused.
  const auto flags = group.method_sizes.find(1);
  const std::size_t mode_flags = group.methods.contains(1) && flags != group.method_sizes.end() ? flags->second : 0;
  for (const auto& m : declaration.modes) {
    // The list must cover the flags completely: with two flags in the component, [1] fails while
    // [1, 0] or no list passes.
    if (!m.flags.empty() && m.flags.size() != mode_flags)
      fail("[[modes]] '" + m.name + "' gives " + std::to_string(m.flags.size()) + " mode flags, the component has " +
           std::to_string(mode_flags));
    for (const auto& [parameter, value] : m.parameters)
      if (!contains(parameter_names, parameter))
        fail("[[modes]] '" + m.name + "' asks for '" + parameter + "', which is not one of the component's parameters " +
             quoted_list(parameter_names));
  }
  // The reverse of the [initial] check above: there each declared _0 parameter must exist, here
  // each existing one must be declared. Without it an initial value given in a netlist could be
  // accepted and set no variable.
  for (const auto& parameter : parameter_names) {
    const bool declared = std::any_of(declaration.initial.begin(), declaration.initial.end(),
                                      [&](const auto& entry) { return entry.second == parameter; });
    if (parameter.ends_with("_0") && !declared)
      fail("the component's initial value '" + parameter + "' sets no variable in [initial]");
  }
}

component_declaration load_declaration(const component_library& library) {
  component_declaration declaration = read_declaration(declaration_file_of(library.path()));
  // The component is set up with an empty parameter list, so its setup has to succeed without any;
  // nothing here catches what it throws. The instance must live until the check is done, as the
  // check reads its group.
  const component_instance unset(library, {});
  check_declaration(declaration, unset.group(), unset.parameter_names(), library.path());
  return declaration;
}

// Filters by parameters only. The flags are handed on untested, for the caller to compare with the
// current mode, and file order is kept so that the first match can win.
std::vector<std::pair<std::vector<std::int32_t>, std::string>> mode_names_of(const component_declaration& declaration,
                                                                             const component_instance& instance) {
  const auto& names = instance.parameter_names();
  const auto value_of = [&](const std::string& parameter) {
    const auto at = std::find(names.begin(), names.end(), parameter);
    // Names and record run in parallel, so the position of a name is the index of its value. An
    // unknown name gives NaN, which equals nothing and so drops the entry.
    return at == names.end() ? std::nan("") : instance.record()[at - names.begin()];
  };
  std::vector<std::pair<std::vector<std::int32_t>, std::string>> out;
  // The comparison is exact, without tolerance, and an entry without parameters passes for every
  // instance.
  for (const auto& m : declaration.modes)
    if (std::all_of(m.parameters.begin(), m.parameters.end(), [&](const auto& p) { return value_of(p.first) == p.second; }))
      out.emplace_back(m.flags, m.name);
  return out;
}

}  // namespace capfront::circuit
