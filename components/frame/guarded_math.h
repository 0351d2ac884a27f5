// The guarded math of the component equations: each function replaces an
// argument that would raise a domain error or a division by zero. Every test
// is an ordered comparison, so a NaN argument takes the last branch.
#pragma once

#include "ne_engine.h"

#include <cmath>

namespace {

// The square root that keeps the sign of its argument: -sqrt(-x) below zero.
[[maybe_unused]] double signed_sqrt(double x) {
  if (x < 0.0) return -std::sqrt(-x);
  return std::sqrt(x);
}

[[maybe_unused]] double clamped_asin(double x) {
  if (x <= -1.0) return std::asin(-1.0);
  if (x >= 1.0) return std::asin(1.0);
  return std::asin(x);
}

[[maybe_unused]] double clamped_acos(double x) {
  if (x <= -1.0) return std::acos(-1.0);
  if (x >= 1.0) return std::acos(1.0);
  return std::acos(x);
}

// a / b, with a zero divisor of either sign replaced by +1e-16.
[[maybe_unused]] double guarded_divide(double a, double b) {
  if (b == 0.0) return a / 1e-16;
  return a / b;
}

// The floor of the logarithms: a normal double just above the smallest one.
constexpr double log_floor = 2.5e-308;

[[maybe_unused]] double clamped_log(double x) {
  if (x <= log_floor) return std::log(log_floor);
  return std::log(x);
}

[[maybe_unused]] double clamped_log10(double x) {
  if (x <= log_floor) return std::log10(log_floor);
  return std::log10(x);
}

// pow, falling back to the sign-symmetric power -pow(-base, exponent)
// whenever pow's own result is not finite.
[[maybe_unused]] double signed_pow(double base, double exponent) {
  const double p = std::pow(base, exponent);
  if (pmf_is_finite(p)) return p;
  return -std::pow(-base, exponent);
}

[[maybe_unused]] double sign_of(double x) {
  if (x > 0.0) return 1.0;
  if (x < 0.0) return -1.0;
  return 0.0;
}

}  // namespace
