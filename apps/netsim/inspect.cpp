/*
 * Describes components and built-in devices as JSON, and parameter units as help text. `inspect`
 * binds the given parameters to a component, evaluates its group methods and then its equations at
 * one set of inputs, and adds what the declaration file says. The mode flags tie the two
 * evaluations together, since the equations see those the group computed or those given in their
 * place. inspect_builtin reads the device tables instead and evaluates nothing, and
 * parameter_units_help reads only declaration files.
 */
#include "inspect.h"

#include "declaration.h"
#include "device_registry.h"
#include "number_text.h"
#include "quoted.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace capfront::netsim {
namespace {

// Keeps empty items, so a misplaced comma counts as a value: "1,,2" gives three items, the middle
// one empty. An empty text gives one empty item, never an empty list.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// Splits at the first equals sign, so anything after it, a second one included, belongs to the
// value handed to read_number.
std::map<std::string, double> parse_assignments(const std::vector<std::string>& assignments) {
  std::map<std::string, double> parameters;
  for (const auto& assignment : assignments) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
      throw std::invalid_argument("parameter " + in_quotes(assignment) + " is not of the form NAME=VALUE");
    const std::string name = assignment.substr(0, equals);
    const double value = read_number(assignment.substr(equals + 1), "parameter " + in_quotes(name));
    // emplace leaves an existing entry as it was and reports false, so without this test a
    // repeated parameter would silently keep its first value.
    if (!parameters.emplace(name, value).second)
      throw std::invalid_argument("parameter " + in_quotes(name) + " is given more than once");
  }
  return parameters;
}

std::vector<double> parse_inputs(const std::optional<std::string>& text, const circuit::component_instance& instance) {
  const auto names = instance.input_names();
  // Without --inputs the component is evaluated with every input at 0.
  if (!text) return std::vector<double>(names.size(), 0.0);
  const auto items = split_list(*text);
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  // Checked before the values are read, because the loop below takes names[j] for each item.
  if (items.size() != names.size())
    throw std::invalid_argument("--inputs gives " + std::to_string(items.size()) + " values, but " +
                                instance.component() + " has " + std::to_string(names.size()) + " inputs (" + list +
                                ")");
  std::vector<double> values;
  for (std::size_t j = 0; j < items.size(); ++j)
    values.push_back(read_number(items[j], "--inputs value " + std::to_string(j + 1) + " (" + in_quotes(names[j]) + ")"));
  return values;
}

std::vector<std::int32_t> parse_modes(const std::string& text, const circuit::component_instance& instance) {
  const int count = instance.mode_count();
  // Needs its own test: split_list returns at least one item, so the count below could never match
  // 0 and its message would mislead.
  if (count == 0)
    throw std::invalid_argument("--modes is given, but " + instance.component() + " has no mode flags");
  const auto items = split_list(text);
  if (static_cast<int>(items.size()) != count)
    throw std::invalid_argument("--modes gives " + std::to_string(items.size()) + " flags, but " +
                                instance.component() + " has " + std::to_string(count));
  std::vector<std::int32_t> flags;
  for (std::size_t j = 0; j < items.size(); ++j)
    flags.push_back(read_int32(items[j], "--modes flag " + std::to_string(j + 1)));
  return flags;
}

ordered_json to_json(const circuit::method_output& out) {
  ordered_json values = ordered_json::array();
  for (int j = 0; j < out.shape.count; ++j) {
    // The element kind decides which accessor may read the values. Bytes are cast to int so that
    // they appear as numbers.
    switch (out.shape.kind) {
      case circuit::element_kind::real: values.push_back(out.real(j)); break;
      case circuit::element_kind::byte: values.push_back(static_cast<int>(out.byte(j))); break;
      case circuit::element_kind::int32: values.push_back(out.int32(j)); break;
    }
  }
  return values;
}

}  // namespace

ordered_json inspect(const circuit::component_library& library, const std::vector<std::string>& assignments,
                     const std::optional<std::string>& inputs_text, const std::optional<std::string>& modes_text) {
  // A plug-in renamed to another component's name meets that component's
  // declaration file here, before its parameters are bound.
  const auto declaration = circuit::load_declaration(library);
  // Parameters are bound before the inputs are parsed, since the instance supplies the input names
  // and the count of mode flags that the parsers check against.
  const circuit::component_instance instance(library, parse_assignments(assignments));
  const std::vector<double> inputs = parse_inputs(inputs_text, instance);
  const auto& group = instance.group();

  ordered_json result;
  result["component"] = instance.component();
  result["inputs"] = instance.input_names();
  ordered_json parameters = ordered_json::array();
  const auto& names = instance.parameter_names();
  for (std::size_t k = 0; k < names.size(); ++k) parameters.push_back(ordered_json::array({names[k], instance.record()[k]}));
  result["parameters"] = parameters;

  // Group methods first: their mode flags are what the equation methods see
  // unless --modes says otherwise.
  const std::vector<std::int32_t> no_flags(instance.mode_count(), 0);
  // Group methods are evaluated with all flags at 0, as the flags are themselves a result of the
  // group.
  ordered_json group_json = ordered_json::object();
  std::vector<std::int32_t> modes = no_flags;
  for (const auto& [slot, method] : group.methods) {
    const auto out = instance.evaluate_group(slot, inputs, no_flags);
    // Slot 1 of the group yields the mode flags. They are kept for the equations below, and there
    // must be no more of them than mode_count(), the size of `modes`.
    if (slot == 1)
      for (int j = 0; j < out.shape.count; ++j) modes[j] = out.int32(j);
    group_json[std::to_string(slot)] = {{"size", group.method_sizes.at(slot)}, {"value", to_json(out)}};
  }
  // Replaces all the flags at once, for the equations only: the group's JSON still shows the flags
  // it computed.
  if (modes_text) modes = parse_modes(*modes_text, instance);

  ordered_json equations = ordered_json::array();
  for (const auto* equation : group.equations) {
    ordered_json e;
    e["differential"] = equation->differential;
    // The key is present only for an equation that has a parameter method in slot 0.
    if (equation->param_methods.contains(0)) e["constant"] = to_json(instance.constants(*equation));
    ordered_json slots = ordered_json::object();
    for (const auto& [slot, method] : equation->methods)
      slots[std::to_string(slot)] = to_json(instance.evaluate(*equation, slot, inputs, modes));
    e["slots"] = slots;
    equations.push_back(e);
  }
  result["equations"] = equations;
  result["group"] = group_json;
  // The unit each parameter is read in, from the declaration file.
  ordered_json units = ordered_json::object();
  // A parameter the declaration file does not list gets no key here, rather than an empty unit.
  for (const auto& name : names)
    if (const auto p = declaration.parameters.find(name); p != declaration.parameters.end()) units[name] = p->second.unit;
  result["units"] = units;
  // What the declaration file says of each parameter, for the reader.
  ordered_json declared = ordered_json::object();
  for (const auto& name : names)
    if (const auto p = declaration.parameters.find(name); p != declaration.parameters.end()) {
      // The unit is written for each declared parameter, while default, range and description
      // appear only where the file gives them. A reader of the JSON must allow for their absence.
      ordered_json entry = {{"unit", p->second.unit}};
      if (p->second.default_value) entry["default"] = *p->second.default_value;
      if (!p->second.range.empty()) entry["range"] = p->second.range;
      if (!p->second.description.empty()) entry["description"] = p->second.description;
      declared[name] = entry;
    }
  result["declared"] = declared;
  // The nodes a netlist element gives, in order.
  result["terminals"] = circuit::netlist_nodes(declaration);
  return result;
}

namespace {
ordered_json table_json(circuit::parameter_table table) {
  ordered_json rows = ordered_json::array();
  for (const auto& p : table) {
    ordered_json row;
    row["name"] = p.name;
    if (!p.alias.empty()) row["alias"] = p.alias;
    row["default"] = p.default_value;
    row["unit"] = p.unit;
    row["description"] = p.description;
    row["min"] = p.min;
    row["max"] = p.max;
    // The table marks bounds that are open, the JSON those that are included, hence the negation:
    // min 0 with min_open set is written as min 0, min_included false.
    row["min_included"] = !p.min_open;
    row["max_included"] = !p.max_open;
    rows.push_back(row);
  }
  return rows;
}
}  // namespace

ordered_json inspect_builtin(const std::string& type) {
  const circuit::device_type* found = circuit::find_model_type(type);
  // A text of one character is tried as an element letter only after no model type matched, so a
  // model type wins over a letter.
  if (!found && type.size() == 1) found = circuit::find_element_type(type[0]);
  if (!found) {
    std::string letters;
    // The std::string around the separator matters: adding a char to a bare literal would move the
    // pointer instead of joining text.
    for (const auto& t : circuit::builtin_devices()) letters += std::string(letters.empty() ? "" : " ") + t.letter;
    throw std::invalid_argument("no built-in element or model type " + in_quotes(type) + " (model types: " +
                                circuit::model_type_names() + "; element letters: " + letters + ")");
  }
  ordered_json result;
  result["letter"] = std::string(1, found->letter);
  if (!found->model_type.empty()) result["model_type"] = found->model_type;
  result["description"] = found->description;
  result["form"] = found->form;
  // An element without a model type has neither this key nor "model_type", but its instance
  // parameters are listed below all the same.
  if (!found->model_type.empty()) result["model_parameters"] = table_json(found->model_parameters);
  result["instance_parameters"] = table_json(found->instance_parameters);
  return result;
}

// Gives one line per component, such as "  X: a b in V; c in A". Folders are searched in the order
// given, and the first readable declaration of a file name hides later ones.
std::string parameter_units_help(std::span<const std::filesystem::path> folders) {
  std::vector<std::string> lines;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code error;
    // With the error code, a folder that cannot be opened gives no entries instead of an
    // exception, so the help is still printed for the others.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".toml" || seen.contains(entry.path().stem().string())) continue;
      try {
        // A declaration that cannot be read is passed over. Its name is not yet in `seen`, so a
        // file of the same name in a later folder can still supply the line.
        const auto d = circuit::read_declaration(entry.path());
        // Parameters grouped by unit, in the file's order of units.
        std::vector<std::pair<std::string, std::string>> groups;
        for (const auto& [name, p] : d.parameters) {
          const std::string& unit = p.unit;  // clang 14 lambdas cannot capture a structured binding
          // A linear search in a vector keeps the units in the order they first appear, where a
          // map would sort them by name.
          auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == unit; });
          if (group == groups.end()) group = groups.insert(groups.end(), {unit, ""});
          group->second += (group->second.empty() ? "" : " ") + name;
        }
        std::string line = "  " + d.component + ":";
        for (const auto& [unit, names] : groups) line += " " + names + " in " + unit + ";";
        // Drops the semicolon after the last group. A component without parameters gets no line,
        // but its name still counts as seen.
        if (!groups.empty()) lines.push_back(line.substr(0, line.size() - 1) + "\n");
        seen.insert(entry.path().stem().string());
      } catch (const std::exception&) {
      }
    }
  }
  // A directory is iterated in no specified order, so sorting keeps the help the same from run to
  // run.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

}  // namespace capfront::netsim
