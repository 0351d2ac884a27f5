// The circuit temperature: where it comes from (.temp, .options temp= and
// tnom=, SPICE's 27 degrees Celsius) and what follows it: the resistors'
// temperature law and the components' `*.Temperature` node parameters.
#pragma once

#include "circuit.h"
#include "netlist.h"

namespace capfront::circuit {

// The circuit's temperature and the nominal one, in degrees Celsius.
double circuit_celsius(const netlist& n);
double nominal_celsius(const netlist& n);

// R (1 + tc1 dT + tc2 dT^2), dT = T - tnom, T the law's temp= or else the
// circuit's temperature plus dtemp=.
double resistance_at(double resistance, const resistor_law& law, double celsius, double tnom_celsius);

// Sets every resistor's conductance and every component's node temperatures
// to those at `celsius`. Throws elaboration_error naming a resistor whose
// resistance there is zero, negative or not finite, or an element whose
// temperature falls below absolute zero.
void set_circuit_temperature(circuit& c, double celsius);

}  // namespace capfront::circuit
