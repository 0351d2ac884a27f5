/*
 * Computes junction currents' exponential, step limiting and depletion charge as stateless
 * functions that return values together with the derivatives Newton's method needs.
 * critical_voltage supplies the threshold that limit_junction takes as its last argument. The
 * exponential and the charge are continued as polynomials past their limits.
 */
#include "pn_junction.h"

#include <cmath>

namespace capfront::circuit::pn {

double thermal_voltage(double kelvin) { return boltzmann * kelvin / electron_charge; }

exponential limited_exp(double x) {
  if (x <= x_max) {
    const double e = std::exp(x);
    return {e, e, e};
  }
  const double e = std::exp(x_max);
  return {e * (1.0 + (x - x_max)), e, 0.0};
}

double critical_voltage(double saturation_current, double nvt) {
  return nvt * std::log(nvt / (std::sqrt(2.0) * saturation_current));
}

double limit_junction(double proposed, double previous, double nvt, double critical) {
  if (proposed <= critical || std::abs(proposed - previous) <= 2.0 * nvt) return proposed;
  if (previous > 0.0) {
    // With nvt = 0.025, a step from 0.6 to 0.9 V above the critical voltage gives arg = 13 and a
    // limited value of about 0.664 V. A large downward step can make arg non-positive, where the
    // logarithm is undefined, so the critical voltage is returned.
    const double arg = 1.0 + (proposed - previous) / nvt;
    return arg > 0.0 ? previous + nvt * std::log(arg) : critical;
  }
  return nvt * std::log(proposed / nvt);
}

depletion depletion_charge(double v, double cj0, double vj, double m, double fc) {
  if (cj0 == 0.0) return {0.0, 0.0, 0.0};
  const double corner = fc * vj;
  if (v < corner) {
    const double base = 1.0 - v / vj;
    const double power = std::pow(base, -m);  // (1 - v/vj)^-m
    // The general formula divides by 1 - m, so m = 1 needs the logarithm. For cj0 = 1 pF, vj = 1,
    // m = 0.5 and v = -3, base is 4, the charge -2 pC and the capacitance 0.5 pF.
    const double charge = m == 1.0 ? -cj0 * vj * std::log(base) : cj0 * vj * (1.0 - base * power) / (1.0 - m);
    return {charge, cj0 * power, cj0 * m / vj * power / base};
  }
  // The capacitance's tangent at the corner: C = cj0 / f2 (f3 + m v / vj).
  const double f1 = m == 1.0 ? -vj * std::log(1.0 - fc) : vj * (1.0 - std::pow(1.0 - fc, 1.0 - m)) / (1.0 - m);
  const double f2 = std::pow(1.0 - fc, 1.0 + m);
  const double f3 = 1.0 - fc * (1.0 + m);
  const double charge = cj0 * (f1 + (f3 * (v - corner) + m / (2.0 * vj) * (v * v - corner * corner)) / f2);
  return {charge, cj0 / f2 * (f3 + m * v / vj), cj0 / f2 * m / vj};
}

}  // namespace capfront::circuit::pn
