// The time dependence of an independent V or I source: its value, its slope
// (what the consistent start differentiates algebraic rows with) and the
// corners of PULSE, PWL and EXP, where the integrator must stop.
#pragma once

#include "netlist.h"

#include <vector>

namespace capfront::circuit {

double source_value(const source_spec& s, double t);
double source_slope(const source_spec& s, double t);
// The period of a sine, which an integrator stepping over it would alias;
// infinity for the others, whose corners are stop times instead.
double source_period(const source_spec& s);

// Corners of the waveform strictly inside (from, to), in increasing order.
std::vector<double> source_breakpoints(const source_spec& s, double from, double to);

}  // namespace capfront::circuit
