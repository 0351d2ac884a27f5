// The time dependence of an independent V or I source: its value, its slope
// (what the consistent start differentiates algebraic rows with) and the
// corners of PULSE and PWL, where the integrator must stop.
#pragma once

#include "netlist.h"

#include <vector>

namespace capfront::circuit {

double source_value(const source_spec& s, double t);
double source_slope(const source_spec& s, double t);
// The shortest time over which the waveform changes shape (a sine's period,
// a pulse's shortest edge or plateau, a PWL's shortest segment); infinity
// for a constant. An integrator that steps over it can alias the source.
double source_time_scale(const source_spec& s);

// Corners of the waveform strictly inside (from, to), in increasing order.
std::vector<double> source_breakpoints(const source_spec& s, double from, double to);

}  // namespace capfront::circuit
