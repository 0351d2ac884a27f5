// Units of component parameters. A component reads each parameter in its
// own unit (Dorvik's inductances in millihenries, its port capacitors in
// picofarads); a netlist value may name its unit, and is then converted:
//   1mH, 2.2uH, 1H  on a parameter in mH   -> 1, 0.0022, 1000
//   4.7k, 4.7kohm   on a parameter in ohm  -> 4700
//   1               on any parameter       -> 1, in the parameter's unit
//   1m              on a parameter in mH   -> refused: a scale with no unit
//                   is ambiguous where the unit is not a base unit
#pragma once

#include <optional>
#include <string>

namespace capfront::circuit {

// "mH", "nF", "pF", "ohm", "S", "V", "A", "s", "Hz", "1" and the like: a
// SPICE scale letter (or none) before a base unit, or "1" for a pure number.
bool valid_parameter_unit(const std::string& unit);
std::string known_parameter_units();

// The value for a parameter `name` in `unit` of the number written as
// `written` (empty for an expression, whose value `read` is then taken in
// the parameter's unit). Nothing but the message when it cannot be taken.
struct unit_conversion {
  std::optional<double> value;
  std::string error;
};
unit_conversion parameter_value(const std::string& name, const std::string& unit, const std::string& written, double read);

}  // namespace capfront::circuit
