// The physics of a pn junction as pure functions: the thermal voltage, the
// exponential law and its continuation far forward, the limiting of the
// junction voltage between Newton iterations, and the depletion charge of
// the junction with its capacitance. The diode, and the bipolar
// transistor's two junctions, are built from these.
#pragma once

namespace capfront::circuit::pn {

inline constexpr double boltzmann = 1.380649e-23;        // J/K
inline constexpr double electron_charge = 1.602176634e-19;  // C
inline constexpr double zero_celsius = 273.15;           // K

// kT/q in volts at `kelvin`.
double thermal_voltage(double kelvin);

// exp(x) with its slope; above `x_max` continued along its tangent, so that
// a trial point far forward gives a large but finite current (e^80 A per
// ampere of IS is beyond any circuit's) rather than an overflow.
inline constexpr double x_max = 80.0;
struct exponential {
  double value, slope, curvature;
};
exponential limited_exp(double x);

// The voltage above which the junction's current grows too fast for Newton's
// method: nVt ln(nVt / (sqrt 2 IS)).
double critical_voltage(double saturation_current, double nvt);

// The junction voltage to evaluate next, when Newton's method proposes
// `proposed` after `previous`: above the critical voltage a step of more
// than 2 nVt is taken as far as the logarithm of the current's change, so
// that the exponential cannot run away; below it any step stands.
double limit_junction(double proposed, double previous, double nvt, double critical);

// The depletion charge of a junction of zero-bias capacitance cj0,
// potential vj and grading m, with its capacitance dQ/dV and that
// capacitance's slope; beyond fc vj the capacitance continues along its
// tangent (the charge as a quadratic), where the law would be infinite.
struct depletion {
  double charge, capacitance, slope;
};
depletion depletion_charge(double v, double cj0, double vj, double m, double fc);

}  // namespace capfront::circuit::pn
