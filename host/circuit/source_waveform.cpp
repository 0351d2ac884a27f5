/*
 * Evaluates a source's waveform and its time derivative together, so both come from the same
 * branch. A dispatcher picks the formula by waveform kind and falls back to the constant dc value;
 * the public value and slope calls each take one half of the pair. SIN and PULSE arguments are
 * read by fixed position, so those lists must arrive complete.
 */
#include "source_waveform.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace capfront::circuit {

namespace {

struct value_and_slope {
  double value, slope;
};

// SIN(vo va freq td theta phase): vo before td, then a damped sine.
value_and_slope sine(const std::vector<double>& a, double t) {
  const double vo = a[0], va = a[1], f = a[2], td = a[3], theta = a[4];
  const double phase = a[5] * std::numbers::pi / 180.0;
  // Holding the phase's value keeps the curve continuous at td: with vo 1, va 2 and phase 90 it
  // waits at 3, where the sine sets in.
  if (t < td) return {vo + va * std::sin(phase), 0.0};
  const double tau = t - td, w = 2.0 * std::numbers::pi * f;
  const double damp = std::exp(-theta * tau);
  const double s = std::sin(w * tau + phase), c = std::cos(w * tau + phase);
  return {vo + va * damp * s, va * damp * (w * c - theta * s)};
}

// PULSE(v1 v2 td tr tf pw per); a rise or fall time of zero is a jump.
value_and_slope pulse(const std::vector<double>& a, double t) {
  const double v1 = a[0], v2 = a[1], td = a[2], tr = a[3], tf = a[4], pw = a[5], per = a[6];
  if (t < td) return {v1, 0.0};
  double tau = t - td;
  if (per > 0.0) tau = std::fmod(tau, per);
  // The strict comparisons skip the branch of a zero tr or tf, so neither is divided by. With v1
  // 0, v2 5, tr 2 and tau 1, value and slope are both 2.5.
  if (tau < tr) return {v1 + (v2 - v1) * tau / tr, (v2 - v1) / tr};
  if (tau < tr + pw) return {v2, 0.0};
  if (tau < tr + pw + tf) return {v2 + (v1 - v2) * (tau - tr - pw) / tf, (v1 - v2) / tf};
  return {v1, 0.0};
}

// PWL(t1 v1 t2 v2 ...): held flat before the first and after the last corner.
value_and_slope piecewise(const std::vector<double>& a, double t) {
  const std::size_t n = a.size() / 2;
  if (n == 0) return {0.0, 0.0};
  if (t < a[0]) return {a[1], 0.0};
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double t0 = a[2 * k], v0 = a[2 * k + 1], t1 = a[2 * k + 2], v1 = a[2 * k + 3];
    // Of two corners at one time the later wins from that time on: (0, 0), (1, 0), (1, 5) gives 5
    // at t = 1.
    if (t < t1) {
      if (t1 <= t0) return {v1, 0.0};
      const double slope = (v1 - v0) / (t1 - t0);
      return {v0 + slope * (t - t0), slope};
    }
  }
  return {a[2 * n - 1], 0.0};
}

value_and_slope evaluate(const source_spec& s, double t) {
  switch (s.transient.kind) {
    case waveform_kind::sin: return sine(s.transient.args, t);
    case waveform_kind::pulse: return pulse(s.transient.args, t);
    case waveform_kind::pwl: return piecewise(s.transient.args, t);
    case waveform_kind::none: break;
  }
  return {s.dc, 0.0};
}

}  // namespace

double source_value(const source_spec& s, double t) { return evaluate(s, t).value; }
double source_slope(const source_spec& s, double t) { return evaluate(s, t).slope; }

double source_period(const source_spec& s) {
  if (s.transient.kind == waveform_kind::sin && s.transient.args[2] > 0.0) return 1.0 / s.transient.args[2];
  return std::numeric_limits<double>::infinity();
}

std::vector<double> source_breakpoints(const source_spec& s, double from, double to) {
  std::vector<double> corners;
  const auto& a = s.transient.args;
  auto add = [&](double t) {
    if (t > from && t < to) corners.push_back(t);
  };
  if (s.transient.kind == waveform_kind::pwl) {
    for (std::size_t k = 0; k + 1 < a.size(); k += 2) add(a[k]);
  } else if (s.transient.kind == waveform_kind::pulse) {
    const double td = a[2], tr = a[3], tf = a[4], pw = a[5], per = a[6];
    const double offsets[] = {0.0, tr, tr + pw, tr + pw + tf};
    // A period too short for the run's span to resolve stops nowhere new.
    const bool periodic = per > 0.0 && (to - from) / per < 1e6;
    // Periods are walked from td even when the window opens later; add drops the corners outside
    // it.
    for (long k = 0;; ++k) {
      const double start = td + static_cast<double>(k) * per;
      if (start >= to) break;
      for (double o : offsets) add(start + o);
      if (!periodic) break;
    }
  }
  std::sort(corners.begin(), corners.end());
  // A zero tr, pw or tf puts two corners at one time; unique merges only neighbours, hence the
  // sort first.
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  return corners;
}

}  // namespace capfront::circuit
