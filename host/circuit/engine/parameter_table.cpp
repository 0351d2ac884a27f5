/*
 * Looks up, checks and describes the rows of a device parameter table. A name resolves to a row
 * index through find_parameter, and that same index addresses the value and the given flag in
 * device_values, so row order ties the two together. A caller tests a value with in_range and, on
 * refusal, words the message with range_error; neither stores anything.
 */
#include "parameter_table.h"

#include <fmt/format.h>

#include <cctype>

namespace capfront::circuit {

namespace {
bool same_name(std::string_view a, std::string_view b) {
  // Empty never matches, so an empty name can't hit the first row that has no alias.
  if (a.size() != b.size() || a.empty()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
  return true;
}

std::string with_unit(double value, std::string_view unit) {
  return unit == "1" ? fmt::format("{:g}", value) : fmt::format("{:g} {}", value, unit);
}
}  // namespace

std::optional<std::size_t> find_parameter(parameter_table table, std::string_view name) {
  for (std::size_t k = 0; k < table.size(); ++k)
    if (same_name(table[k].name, name) || same_name(table[k].alias, name)) return k;
  return std::nullopt;
}

bool in_range(const parameter_spec& p, double value) {
  // Infinity only where it is the parameter's own "absent" (BV).
  if (std::isnan(value) || (std::isinf(value) && std::isfinite(p.default_value))) return false;
  // An open end excludes the bound itself: with min 0, a value of 0 passes only if min_open is
  // false.
  const bool above = p.min_open ? value > p.min : value >= p.min;
  const bool below = p.max_open ? value < p.max : value <= p.max;
  return above && below;
}

std::string range_error(const parameter_spec& p, double value) {
  std::string range;
  if (std::isfinite(p.min)) range = fmt::format("{} {}", p.min_open ? "above" : "at least", with_unit(p.min, p.unit));
  if (std::isfinite(p.max))
    range += fmt::format("{}{} {}", range.empty() ? "" : " and ", p.max_open ? "below" : "at most", with_unit(p.max, p.unit));
  return fmt::format("{} = {} is outside its range: {}", p.name, with_unit(value, p.unit), range.empty() ? "a number" : range);
}

std::string parameter_names(parameter_table table) {
  std::string text;
  for (const auto& p : table) text += fmt::format("{}{}", text.empty() ? "" : ", ", p.name);
  return text;
}

// The table is a span, so its rows must outlive this object.
device_values::device_values(parameter_table t) : table(t), given(t.size(), false) {
  for (const auto& p : t) values.push_back(p.default_value);
}

}  // namespace capfront::circuit
