// The guarded math, compiled once into a static library that each component
// plug-in links (hidden, so that the plug-in still exports only mexFunction).
#include "guarded_math.h"

#include "ne_engine.h"

#include <cmath>

double signed_sqrt(double x) {
  if (x < 0.0) return -std::sqrt(-x);
  return std::sqrt(x);
}

double clamped_asin(double x) {
  if (x <= -1.0) return std::asin(-1.0);
  if (x >= 1.0) return std::asin(1.0);
  return std::asin(x);
}

double clamped_acos(double x) {
  if (x <= -1.0) return std::acos(-1.0);
  if (x >= 1.0) return std::acos(1.0);
  return std::acos(x);
}

double guarded_divide(double a, double b) {
  if (b == 0.0) return a / 1e-16;
  return a / b;
}

// The floor of the logarithms: a normal double just above the smallest one.
constexpr double log_floor = 2.5e-308;

double clamped_log(double x) {
  if (x <= log_floor) return std::log(log_floor);
  return std::log(x);
}

double clamped_log10(double x) {
  if (x <= log_floor) return std::log10(log_floor);
  return std::log10(x);
}

double signed_pow(double base, double exponent) {
  const double p = std::pow(base, exponent);
  if (pmf_is_finite(p)) return p;
  return -std::pow(-base, exponent);
}

double sign_of(double x) {
  if (x > 0.0) return 1.0;
  if (x < 0.0) return -1.0;
  return 0.0;
}
