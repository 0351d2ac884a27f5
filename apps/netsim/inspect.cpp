#include "inspect.h"

#include "declaration.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace capfront::netsim {
namespace {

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

std::map<std::string, double> parse_assignments(const std::vector<std::string>& assignments) {
  std::map<std::string, double> parameters;
  for (const auto& assignment : assignments) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
      throw std::invalid_argument("parameter '" + assignment + "' is not of the form NAME=VALUE");
    const std::string name = assignment.substr(0, equals);
    const double value = parse_number(assignment.substr(equals + 1), "parameter " + name);
    if (!parameters.emplace(name, value).second)
      throw std::invalid_argument("parameter " + name + " is given more than once");
  }
  return parameters;
}

std::vector<double> parse_inputs(const std::optional<std::string>& text, const circuit::component_instance& instance) {
  const auto names = instance.input_names();
  if (!text) return std::vector<double>(names.size(), 0.0);
  const auto items = split_list(*text);
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  if (items.size() != names.size())
    throw std::invalid_argument("--inputs gives " + std::to_string(items.size()) + " values, but " +
                                instance.component() + " has " + std::to_string(names.size()) + " inputs (" + list +
                                ")");
  std::vector<double> values;
  for (std::size_t j = 0; j < items.size(); ++j)
    values.push_back(parse_number(items[j], "--inputs value " + std::to_string(j) + " (" + names[j] + ")"));
  return values;
}

std::vector<std::int32_t> parse_modes(const std::string& text, const circuit::component_instance& instance) {
  const int count = instance.mode_count();
  if (count == 0)
    throw std::invalid_argument("--modes is given, but " + instance.component() + " has no mode flags");
  const auto items = split_list(text);
  if (static_cast<int>(items.size()) != count)
    throw std::invalid_argument("--modes gives " + std::to_string(items.size()) + " flags, but " +
                                instance.component() + " has " + std::to_string(count));
  std::vector<std::int32_t> flags;
  for (std::size_t j = 0; j < items.size(); ++j) {
    std::int32_t flag = 0;
    const char* end = items[j].data() + items[j].size();
    auto [last, error] = std::from_chars(items[j].data(), end, flag);
    if (items[j].empty() || error != std::errc{} || last != end)
      throw std::invalid_argument("--modes flag " + std::to_string(j) + " '" + items[j] +
                                  "' is not a 32-bit integer");
    flags.push_back(flag);
  }
  return flags;
}

ordered_json to_json(const circuit::method_output& out) {
  ordered_json values = ordered_json::array();
  for (int j = 0; j < out.shape.count; ++j) {
    switch (out.shape.kind) {
      case circuit::element_kind::real: values.push_back(out.real(j)); break;
      case circuit::element_kind::byte: values.push_back(static_cast<int>(out.byte(j))); break;
      case circuit::element_kind::int32: values.push_back(out.int32(j)); break;
    }
  }
  return values;
}

}  // namespace

double parse_number(const std::string& text, const std::string& what) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Inf" || text == "+Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  double value = 0.0;
  const char* end = digits.data() + digits.size();
  auto [last, error] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || digits.starts_with('+') || last != end || error == std::errc::invalid_argument)
    throw std::invalid_argument(what + ": '" + text + "' is not a number");
  if (error == std::errc::result_out_of_range)
    throw std::invalid_argument(what + ": '" + text + "' is out of the range of a double");
  return value;
}

ordered_json inspect(const circuit::component_library& library, const std::vector<std::string>& assignments,
                     const std::optional<std::string>& inputs_text, const std::optional<std::string>& modes_text) {
  // A plug-in renamed to another component's name meets that component's
  // declaration file here, before its parameters are bound.
  circuit::load_declaration(library);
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
  ordered_json group_json = ordered_json::object();
  std::vector<std::int32_t> modes = no_flags;
  for (const auto& [slot, method] : group.methods) {
    const auto out = instance.evaluate_group(slot, inputs, no_flags);
    if (slot == 1)
      for (int j = 0; j < out.shape.count; ++j) modes[j] = out.int32(j);
    group_json[std::to_string(slot)] = {{"size", group.method_sizes.at(slot)}, {"value", to_json(out)}};
  }
  if (modes_text) modes = parse_modes(*modes_text, instance);

  ordered_json equations = ordered_json::array();
  for (const auto* equation : group.equations) {
    ordered_json e;
    e["differential"] = equation->differential;
    if (equation->param_methods.contains(0)) e["constant"] = to_json(instance.constants(*equation));
    ordered_json slots = ordered_json::object();
    for (const auto& [slot, method] : equation->methods)
      slots[std::to_string(slot)] = to_json(instance.evaluate(*equation, slot, inputs, modes));
    e["slots"] = slots;
    equations.push_back(e);
  }
  result["equations"] = equations;
  result["group"] = group_json;
  return result;
}

}  // namespace capfront::netsim
