/*
 * Computes the Fourier series of transient signals and prints it as text or CSV. fourier_cards()
 * picks the first transient and calls fourier() for each signal of each card; that resamples the
 * last period onto an even grid, correlates it with cosines and sines, and then normalises to the
 * fundamental. Normalising needs a second pass, since the mean is computed before the fundamental
 * is known. The two formatters only read the finished result.
 */
#include "fourier.h"

#include "circuit.h"
#include "simulation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace capfront::circuit {

namespace {
// The table's value at x, linearly between rows; at an event (two rows at
// one time) the later row.
double at(const std::vector<double>& x, const std::vector<double>& v, double t) {
  // upper_bound finds the first row strictly later than t, so row k - 1 is the last one at or
  // before it. With x = {0, 1, 1, 2} and t = 1, k is 3 and the value is v[2], the later row of the
  // event.
  const auto upper = std::upper_bound(x.begin(), x.end(), t);
  // Times outside the table take the nearest end value, which also covers a period start that
  // rounding puts just before the first row.
  if (upper == x.begin()) return v.front();
  if (upper == x.end()) return v.back();
  const std::size_t k = static_cast<std::size_t>(upper - x.begin());
  const double t0 = x[k - 1], t1 = x[k];
  return t1 == t0 ? v[k] : v[k - 1] + (v[k] - v[k - 1]) * (t - t0) / (t1 - t0);
}
}  // namespace

fourier_result fourier(const output::signal_table& tran, const std::string& signal, double frequency, int harmonics,
                       const source_location& where) {
  const std::string card = where.prefix() + ".four: ";
  const auto column = std::find_if(tran.signals.begin(), tran.signals.end(),
                                   [&](const output::signal& s) { return s.name == signal; });
  if (column == tran.signals.end()) throw elaboration_error(card + "the transient has no column " + signal);
  const double period = 1.0 / frequency;
  // The relative slack of 1e-9 lets a run of exactly one period pass despite rounding in the
  // subtraction.
  if (tran.rows() < 2 || tran.x.back() - tran.x.front() < period * (1.0 - 1e-9))
    throw elaboration_error(card + fmt::format("the transient ({} s) is shorter than one period of {} Hz", 
                                               tran.rows() ? tran.x.back() - tran.x.front() : 0.0, frequency));
  const double end = tran.x.back(), start = end - period;
  const long rows_in_period = std::count_if(tran.x.begin(), tran.x.end(), [&](double t) { return t >= start; });
  const int grid = static_cast<int>(std::max<long>(200, rows_in_period));
  std::vector<double> samples(static_cast<std::size_t>(grid));
  // j stops at grid - 1: the sample at `end` has the same phase as the one at `start` and would be
  // counted twice.
  for (int j = 0; j < grid; ++j) samples[j] = at(tran.x, column->re, start + period * j / grid);

  fourier_result r{signal, {}, 0.0, grid};
  for (int k = 0; k < harmonics; ++k) {
    // The rectangle rule on an even grid over a whole period: exact for the
    // sampled trigonometric polynomial.
    double a = 0.0, b = 0.0;
    for (int j = 0; j < grid; ++j) {
      // The second term carries the phase at `start`, so phases refer to t = 0 of the transient
      // and not to the beginning of the period.
      const double w = 2.0 * std::numbers::pi * k * j / grid + 2.0 * std::numbers::pi * k * frequency * start;
      a += samples[j] * std::cos(w);
      b += samples[j] * std::sin(w);
    }
    harmonic h;
    h.number = k;
    h.frequency = k * frequency;
    if (k == 0) {
      // The mean has no factor of 2, and its phase keeps the default 0.
      h.magnitude = a / grid;
    } else {
      a *= 2.0 / grid;
      b *= 2.0 / grid;
      h.magnitude = std::hypot(a, b);
      h.phase_deg = std::atan2(a, b) * 180.0 / std::numbers::pi;  // M sin(wt + phase) = b sin + a cos
    }
    r.harmonics.push_back(h);
  }
  // Needs at least two harmonics, since at() throws std::out_of_range otherwise. The reference
  // stays valid because the loop below adds no element and writes only normalised fields.
  const auto& fundamental = r.harmonics.at(1);
  double distortion = 0.0;
  for (auto& h : r.harmonics) {
    if (h.number == 0) continue;
    h.normalised_magnitude = fundamental.magnitude > 0 ? h.magnitude / fundamental.magnitude : 0.0;
    // The difference is not wrapped: -170 less 170 degrees gives -340.
    h.normalised_phase_deg = h.phase_deg - fundamental.phase_deg;
    // The mean and the fundamental stay out of the sum: magnitudes 2, 0.3 and 0.4 for harmonics 1
    // to 3 give sqrt(0.25) / 2, or 25 %.
    if (h.number >= 2) distortion += h.magnitude * h.magnitude;
  }
  r.thd_percent = fundamental.magnitude > 0 ? 100.0 * std::sqrt(distortion) / fundamental.magnitude : 0.0;
  return r;
}

std::vector<fourier_result> fourier_cards(const netlist& n, const simulation_result& result) {
  std::vector<fourier_result> out;
  if (n.fourier.empty()) return out;
  const auto tran = std::find_if(result.results.begin(), result.results.end(),
                                 [](const analysis_result& r) { return r.kind == "tran"; });
  for (const auto& card : n.fourier) {
    // Checked per card so that the error carries the place of the first .four card.
    if (tran == result.results.end())
      throw elaboration_error(card.where.prefix() + ".four: the netlist has no .tran to analyse");
    for (const auto& signal : card.signals)
      out.push_back(fourier(tran->table, signal.column, card.frequency, card.harmonics, card.where));
  }
  return out;
}

std::string fourier_text(const fourier_result& r) {
  std::string text = fmt::format("Fourier analysis for {}:\n  No. Harmonics: {}, THD: {:.6g} %, Gridsize: {}\n\n", r.signal,
                                 r.harmonics.size(), r.thd_percent, r.grid);
  text += "Harmonic Frequency   Magnitude    Phase        Norm. Mag    Norm. Phase\n";
  for (const auto& h : r.harmonics)
    text += fmt::format(" {:<7} {:<12.6g} {:<12.6g} {:<12.6g} {:<12.6g} {:.6g}\n", h.number, h.frequency, h.magnitude,
                        h.phase_deg, h.normalised_magnitude, h.normalised_phase_deg);
  return text;
}

// The distortion belongs to the whole signal and is repeated on each of its rows, so that every
// row stands alone.
std::string fourier_csv(const std::vector<fourier_result>& results) {
  std::string text = "signal,harmonic,frequency,magnitude,phase,normalized_magnitude,normalized_phase,thd_percent\n";
  for (const auto& r : results)
    for (const auto& h : r.harmonics)
      text += fmt::format("{},{},{},{},{},{},{},{}\n", r.signal, h.number, h.frequency, h.magnitude, h.phase_deg,
                          h.normalised_magnitude, h.normalised_phase_deg, r.thd_percent);
  return text;
}

}  // namespace capfront::circuit
