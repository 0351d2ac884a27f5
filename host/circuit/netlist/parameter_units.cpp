#include "parameter_units.h"

#include "netlist.h"
#include "spice_number.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

namespace capfront::circuit {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Base units as written after a number, lower-cased.
constexpr std::array<std::string_view, 9> base_units = {"h", "f", "ohm", "s", "v", "a", "hz", "w", "1"};

struct prefix {
  std::string_view letters;
  int exponent;
};
// SPICE's scale factors, "meg" before "m".
constexpr prefix prefixes[] = {{"meg", 6}, {"t", 12}, {"g", 9}, {"k", 3}, {"m", -3},
                               {"u", -6},  {"n", -9}, {"p", -12}, {"f", -15}};

struct split_unit {
  int exponent = 0;
  std::string base;  // lower-cased; empty for none
  bool scaled = false;
};

bool is_base(std::string_view text) { return std::find(base_units.begin(), base_units.end(), text) != base_units.end(); }

// A declared unit: "mH" -> (-3, "h"), "ohm" -> (0, "ohm"), "F" -> (0, "f").
std::optional<split_unit> declared(const std::string& unit) {
  std::string u = lower(unit);
  if (u == "ohms") u = "ohm";
  if (is_base(u)) return split_unit{0, u, false};
  for (const auto& p : prefixes)
    if (u.starts_with(p.letters) && is_base(u.substr(p.letters.size())) && u.substr(p.letters.size()) != "1")
      return split_unit{p.exponent, u.substr(p.letters.size()), true};
  return std::nullopt;
}

// What follows a netlist number, read as SPICE reads it: a scale factor
// first ("1F" is one femto), then the unit.
split_unit written_suffix(std::string_view suffix) {
  split_unit s;
  std::string rest = lower(suffix);
  for (const auto& p : prefixes)
    if (rest.starts_with(p.letters)) {
      s.exponent = p.exponent;
      s.scaled = true;
      rest = rest.substr(p.letters.size());
      break;
    }
  s.base = rest == "ohms" ? "ohm" : rest;
  return s;
}

}  // namespace

bool valid_parameter_unit(const std::string& unit) { return declared(unit).has_value(); }

std::string known_parameter_units() {
  return "a base unit (H, F, ohm, S, V, A, s, Hz, W) with an optional scale (T G meg k m u n p f), or 1 for a number";
}

unit_conversion parameter_value(const std::string& name, const std::string& unit, const std::string& written, double read) {
  const auto target = declared(unit);
  if (!target || written.empty()) return {read, ""};
  const std::string_view suffix = spice_number_suffix(written);
  if (suffix.empty()) return {read, ""};
  const split_unit given = written_suffix(suffix);
  const std::string number(written.substr(0, written.size() - suffix.size()));
  if (given.base.empty()) {
    // A scale alone: the value in the base unit, as SPICE reads it, which is
    // what the parameter takes only when its unit is a base unit.
    if (!target->scaled) return {read, ""};
    return {std::nullopt, "'" + name + "' is in " + unit + ": write " + written + " as " + written +
                              unit.substr(unit.size() - target->base.size()) + ", or " +
                              number + " for " + number + " " + unit};
  }
  if (given.base != target->base || target->base == "1")
    return {std::nullopt, "'" + name + "' is in " + unit + ": '" + written + "' is not in a unit of it"};
  // In the parameter's unit: the decimal exponent moved, not a product, so
  // that 2.2uH is the double nearest to 0.0022 mH.
  const int shift = given.exponent - target->exponent;
  std::optional<double> value;
  if (number.find_first_of("eE") == std::string::npos) {
    value = parse_spice_number(number + "e" + std::to_string(shift));
  } else if (const auto mantissa = parse_spice_number(number)) {
    value = *mantissa * std::pow(10.0, shift);
  }
  if (!value || !std::isfinite(*value)) return {std::nullopt, "'" + name + "': '" + written + "' is out of range"};
  return {value, ""};
}

}  // namespace capfront::circuit
