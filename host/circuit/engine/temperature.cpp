/*
 * Picks the circuit and nominal temperatures from the netlist and carries a new temperature into
 * the circuit. Resistor conductances are recomputed on each call, while devices and components are
 * touched only when the temperature differs from the stored one. The netlist side works in
 * Celsius; devices and components are handed kelvin.
 */
#include "temperature.h"

#include "method_tables.h"

#include <fmt/format.h>

#include <cmath>

namespace capfront::circuit {

double circuit_celsius(const netlist& n) { return n.temp_card.value_or(n.options.temp.value_or(default_celsius)); }
double nominal_celsius(const netlist& n) { return n.options.tnom.value_or(default_celsius); }

double resistance_at(double resistance, const resistor_law& law, double celsius, double tnom_celsius) {
  const double d = law.temp.value_or(celsius + law.dtemp) - tnom_celsius;
  if (law.tc1 == 0.0 && law.tc2 == 0.0) return resistance;
  // 1000 ohms with tc1 = 0.001 and tc2 = 0, at 127 degrees against a nominal 27, gives d = 100 and
  // 1100 ohms.
  return resistance * (1.0 + law.tc1 * d + law.tc2 * d * d);
}

void set_circuit_temperature(circuit& c, double celsius) {
  for (auto& r : c.resistors) {
    const double t = r.law.temp.value_or(celsius + r.law.dtemp);
    // Written as a negation so that a NaN temperature is refused as well.
    if (!(t >= -kelvin_at_zero_celsius))
      throw elaboration_error(fmt::format("{} would be at {} degrees Celsius, below absolute zero", r.name, t));
    const double value = resistance_at(r.resistance, r.law, celsius, c.tnom_celsius);
    // Refuses zero and NaN, values whose reciprocal overflows, and a law that flips the sign; a
    // resistor that was negative to begin with may stay so.
    if (!(value > 0.0 || value < 0.0) || !std::isfinite(value) || !std::isfinite(1.0 / value) ||
        (value < 0.0) != (r.resistance < 0.0))
      throw elaboration_error(fmt::format("{} has a resistance of {:g} at {} degrees Celsius (tc1 = {:g}, tc2 = {:g})",
                                          r.name, value, t, r.law.tc1, r.law.tc2));
    r.conductance = 1.0 / value;
  }
  if (!(celsius >= -kelvin_at_zero_celsius))
    throw elaboration_error(fmt::format("the circuit would be at {} degrees Celsius, below absolute zero", celsius));
  if (celsius != c.celsius)
    for (auto& d : c.devices) d->set_temperature(celsius + kelvin_at_zero_celsius, c.tnom_celsius + kelvin_at_zero_celsius);
  if (celsius != c.celsius)
    for (auto& b : c.components)
      if (b.at_temperature) {
        auto instance = b.at_temperature(celsius + kelvin_at_zero_celsius);
        b.methods = std::make_unique<method_tables>(*instance);  // the old tables go before their instance
        b.instance = std::move(instance);
      }
  // Stored last, because both comparisons above need the previous temperature.
  c.celsius = celsius;
}

}  // namespace capfront::circuit
