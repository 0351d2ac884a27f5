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

// The values the reader fills in last (PULSE's np, SFFM's phases) may be
// missing from a waveform made in code: they default to 0.
double trailing(const std::vector<double>& a, std::size_t k) { return k < a.size() ? a[k] : 0.0; }

// SIN(vo va freq td theta phase): vo before td, then a damped sine.
value_and_slope sine(const std::vector<double>& a, double t) {
  const double vo = a[0], va = a[1], f = a[2], td = a[3], theta = a[4];
  const double phase = a[5] * std::numbers::pi / 180.0;
  if (t < td) return {vo + va * std::sin(phase), 0.0};
  const double tau = t - td, w = 2.0 * std::numbers::pi * f;
  const double damp = std::exp(-theta * tau);
  const double s = std::sin(w * tau + phase), c = std::cos(w * tau + phase);
  return {vo + va * damp * s, va * damp * (w * c - theta * s)};
}

// PULSE(v1 v2 td tr tf pw per np); a rise or fall time of zero is a jump.
// After np pulses (0: no end) the source stays at v1.
value_and_slope pulse(const std::vector<double>& a, double t) {
  const double v1 = a[0], v2 = a[1], td = a[2], tr = a[3], tf = a[4], pw = a[5], per = a[6], np = trailing(a, 7);
  if (t < td) return {v1, 0.0};
  double tau = t - td;
  if (per > 0.0) {
    if (np > 0.0 && std::floor(tau / per) >= np) return {v1, 0.0};
    tau = std::fmod(tau, per);
  }
  if (tau < tr) return {v1 + (v2 - v1) * tau / tr, (v2 - v1) / tr};
  if (tau < tr + pw) return {v2, 0.0};
  if (tau < tr + pw + tf) return {v2 + (v1 - v2) * (tau - tr - pw) / tf, (v1 - v2) / tf};
  return {v1, 0.0};
}

// EXP(v1 v2 td1 tau1 td2 tau2): a rise towards v2 from td1, a fall back
// towards v1 added from td2.
value_and_slope exponential(const std::vector<double>& a, double t) {
  const double v1 = a[0], v2 = a[1], td1 = a[2], tau1 = a[3], td2 = a[4], tau2 = a[5];
  double value = v1, slope = 0.0;
  if (t >= td1) {
    const double e = std::exp(-(t - td1) / tau1);
    value += (v2 - v1) * (1.0 - e);
    slope += (v2 - v1) * e / tau1;
  }
  if (t >= td2) {
    const double e = std::exp(-(t - td2) / tau2);
    value += (v1 - v2) * (1.0 - e);
    slope += (v1 - v2) * e / tau2;
  }
  return {value, slope};
}

// SFFM(vo va fc mdi fs phasec phases):
// vo + va sin(2 pi fc t + mdi sin(2 pi fs t + phases) + phasec), the
// phases in degrees.
value_and_slope frequency_modulated(const std::vector<double>& a, double t) {
  const double vo = a[0], va = a[1], wc = 2.0 * std::numbers::pi * a[2], mdi = a[3], ws = 2.0 * std::numbers::pi * a[4];
  const double degrees = std::numbers::pi / 180.0, carrier_phase = trailing(a, 5) * degrees,
               signal_phase = trailing(a, 6) * degrees;
  const double signal = ws * t + signal_phase;
  const double phase = wc * t + mdi * std::sin(signal) + carrier_phase;
  return {vo + va * std::sin(phase), va * std::cos(phase) * (wc + mdi * ws * std::cos(signal))};
}

// PWL(t1 v1 t2 v2 ...) [r=R] [td=D]: delayed by D; held flat before the
// first corner and after the last, or repeating from R.
value_and_slope piecewise(const waveform& w, double t) {
  const auto& a = w.args;
  const std::size_t n = a.size() / 2;
  if (n == 0) return {0.0, 0.0};
  t -= w.delay;
  const double last = a[2 * n - 2];
  if (w.repeat && t > last && last > *w.repeat) t = *w.repeat + std::fmod(t - last, last - *w.repeat);
  if (t < a[0]) return {a[1], 0.0};
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double t0 = a[2 * k], v0 = a[2 * k + 1], t1 = a[2 * k + 2], v1 = a[2 * k + 3];
    if (t < t1) {
      if (t1 <= t0) return {v1, 0.0};
      const double slope = (v1 - v0) / (t1 - t0);
      return {v0 + slope * (t - t0), slope};
    }
  }
  return {a[2 * n - 1], 0.0};
}

value_and_slope evaluate(const source_spec& s, double t) {
  if (s.external) return {s.dc + s.external_slope * (t - s.external_from), s.external_slope};
  switch (s.transient.kind) {
    case waveform_kind::sin: return sine(s.transient.args, t);
    case waveform_kind::pulse: return pulse(s.transient.args, t);
    case waveform_kind::pwl: return piecewise(s.transient, t);
    case waveform_kind::exp: return exponential(s.transient.args, t);
    case waveform_kind::sffm: return frequency_modulated(s.transient.args, t);
    case waveform_kind::none: break;
  }
  return {s.dc, 0.0};
}

}  // namespace

double source_value(const source_spec& s, double t) { return evaluate(s, t).value; }
double source_slope(const source_spec& s, double t) { return evaluate(s, t).slope; }

double source_period(const source_spec& s) {
  const auto& a = s.transient.args;
  if (s.transient.kind == waveform_kind::sin && a[2] > 0.0) return 1.0 / a[2];
  // The fastest the phase of an FM source turns: fc + mdi fs.
  if (s.transient.kind == waveform_kind::sffm && a[2] + std::abs(a[3]) * a[4] > 0.0)
    return 1.0 / (a[2] + std::abs(a[3]) * a[4]);
  return std::numeric_limits<double>::infinity();
}

std::vector<double> source_breakpoints(const source_spec& s, double from, double to) {
  std::vector<double> corners;
  const auto& a = s.transient.args;
  auto add = [&](double t) {
    if (t > from && t < to) corners.push_back(t);
  };
  if (s.transient.kind == waveform_kind::pwl) {
    const auto& w = s.transient;
    for (std::size_t k = 0; k + 1 < a.size(); k += 2) add(w.delay + a[k]);
    const double last = a[a.size() - 2];
    if (w.repeat && last > *w.repeat) {
      const double span = last - *w.repeat;
      // Each repetition's corners, as far as the run goes (a span too short
      // for the run to resolve stops nowhere new).
      for (long m = 0; (to - from) / span < 1e6; ++m) {
        const double start = w.delay + last + static_cast<double>(m) * span;
        if (start >= to) break;
        for (std::size_t k = 0; k + 1 < a.size(); k += 2)
          if (a[k] >= *w.repeat) add(start + a[k] - *w.repeat);
      }
    }
  } else if (s.transient.kind == waveform_kind::exp) {
    add(a[2]);
    add(a[4]);
  } else if (s.transient.kind == waveform_kind::pulse) {
    const double td = a[2], tr = a[3], tf = a[4], pw = a[5], per = a[6], np = trailing(a, 7);
    const double offsets[] = {0.0, tr, tr + pw, tr + pw + tf};
    // A period too short for the run's span to resolve stops nowhere new;
    // after the last of np pulses there are no corners.
    const bool periodic = per > 0.0 && (to - from) / per < 1e6;
    for (long k = 0; np == 0.0 || static_cast<double>(k) < np; ++k) {
      const double start = td + static_cast<double>(k) * per;
      if (start >= to) break;
      for (double o : offsets) add(start + o);
      if (!periodic) break;
    }
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  return corners;
}

}  // namespace capfront::circuit
