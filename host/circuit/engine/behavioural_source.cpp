/*
 * Evaluates a source's expression at a trial point and adds its value, or its slope in time, to
 * the caller's rows. prepare() must run first, since evaluate() writes into the buffers it sizes.
 * Those mutable buffers hand the value and partials to the callers, so two threads must not
 * evaluate one source at once.
 */
#include "behavioural_source.h"
#include "expression.h"

#include <fmt/format.h>

#include <cmath>

namespace capfront::circuit {

void behavioural_source::prepare() {
  x_.assign(inputs.size(), 0.0);
  gradient_.assign(inputs.size(), 0.0);
  scratch_.assign(f->scratch_size(), 0.0);
}

int behavioural_source::evaluate(double t, const double* y, bool partials, std::string& error) const noexcept {
  // Time (-2) is tested before the other negatives, or it would read as ground's 0.
  for (std::size_t j = 0; j < inputs.size(); ++j) x_[j] = inputs[j] == -2 ? t : inputs[j] < 0 ? 0.0 : y[inputs[j]];
  value_ = f->evaluate(x_, partials ? std::span<double>(gradient_) : std::span<double>(), scratch_);
  bool finite = std::isfinite(value_);
  if (partials)
    for (double g : gradient_) finite = finite && std::isfinite(g);
  if (finite) return 0;
  // Formatting may throw, which noexcept would turn into termination; 1 is returned even if the
  // message is lost.
  try {
    std::string at;
    for (std::size_t j = 0; j < inputs.size(); ++j) at += fmt::format("{}{} = {}", j ? ", " : "", f->signals()[j], x_[j]);
    const bool value_finite = std::isfinite(value_);
    double bad = value_;
    if (value_finite)
      for (double g : gradient_)
        if (!std::isfinite(g)) bad = g;
    error = fmt::format("{}: {} is not finite ({}) at {}", name, value_finite ? "a partial of its expression" : "its expression", bad,
                        at.empty() ? fmt::format("t = {}", t) : at);
  } catch (...) {
  }
  return 1;
}

void behavioural_source::add_to(double value, double* F) const noexcept {
  if (is_voltage()) {
    F[current] -= value;
  } else {
    // With p = 2, n = -1 and value 3, F[2] gains 3; ground has no row.
    if (p >= 0) F[p] += value;
    if (n >= 0) F[n] -= value;
  }
}

int behavioural_source::residual(double t, const double* y, double* F, std::string& error) const noexcept {
  if (evaluate(t, y, false, error)) return 1;
  add_to(value_, F);
  return 0;
}

int behavioural_source::time_derivative(double t, const double* y, double* Ft, std::string& error) const noexcept {
  bool reads_time = false;
  for (int u : inputs) reads_time = reads_time || u == -2;
  // No time input means zero slope: Ft stays untouched.
  if (!reads_time) return 0;
  if (evaluate(t, y, true, error)) return 1;
  double slope = 0.0;
  for (std::size_t j = 0; j < inputs.size(); ++j)
    if (inputs[j] == -2) slope += gradient_[j];
  add_to(slope, Ft);
  return 0;
}

}  // namespace capfront::circuit
