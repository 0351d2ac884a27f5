/*
 * Linearises a circuit around its DC operating point, solves the result for AC phasors at each
 * frequency, and sweeps DC quantities one operating point at a time. linearise supplies the two
 * derivative matrices as value arrays; run_ac combines them per frequency, while linearise_dense
 * spreads them into full matrices. The sweep instead changes the circuit through setters and
 * solves again, putting the old values back whether it finishes or throws.
 */
#include "small_signal.h"
#include "temperature.h"
#include "operating_point.h"
#include "sparse_lu.h"

#include <Eigen/LU>
#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <optional>
#include <complex>
#include <memory>
#include <span>
#include <vector>
#include <numbers>

namespace capfront::circuit {

// The negated comparisons also turn away NaN limits. fstart must be above zero even for linear
// spacing; points counts the whole range there, but one decade or octave otherwise.
std::vector<double> ac_frequencies(const ac_analysis& ac) {
  std::vector<double> f;
  if (!(ac.fstart > 0.0) || !(ac.fstop >= ac.fstart) || ac.points < 1)
    throw solver_error(fmt::format("ac: needs 0 < fstart <= fstop and at least one point (fstart {}, fstop {}, {} points)",
                                   ac.fstart, ac.fstop, ac.points));
  if (ac.kind == ac_analysis::spacing::lin) {
    // 100 to 500 with 5 points gives 100, 200, 300, 400, 500; a single point is taken apart, since
    // points - 1 would divide by zero.
    for (int k = 0; k < ac.points; ++k)
      f.push_back(ac.points == 1 ? ac.fstart : ac.fstart + (ac.fstop - ac.fstart) * k / (ac.points - 1));
    return f;
  }
  const double base = ac.kind == ac_analysis::spacing::dec ? 10.0 : 2.0;
  for (int k = 0;; ++k) {
    const double x = ac.fstart * std::pow(base, static_cast<double>(k) / ac.points);
    // The margin keeps an fstop that rounding in pow lands just above. From 1 to 50 with one point
    // per decade the list is 1 and 10: fstop itself appears only when it falls on the grid.
    if (x > ac.fstop * (1.0 + 1e-9)) break;
    f.push_back(x);
  }
  return f;
}

linearisation linearise(dae_system& dae, run_statistics& stats, const char* analysis) {
  Eigen::VectorXd y = Eigen::VectorXd::Zero(dae.size());
  newton_statistics newton;
  dae.dc_values = true;
  solve_operating_point(dae, 0.0, y, newton);
  dae.dc_values = false;
  stats.newton_iterations += newton.iterations;
  stats.residual_calls += newton.residual_calls;
  stats.jacobians += newton.jacobians;
  linearisation out{std::vector<double>(dae.nonzeros()), std::vector<double>(dae.nonzeros())};
  if (dae.jacobian(0.0, y.data(), nullptr, 0.0, std::span<double>(out.g)) ||
      dae.derivative_jacobian(0.0, y.data(), std::span<double>(out.c)))
    throw solver_error(std::string(analysis) + ": " + dae.error());
  return out;
}

dense_linearisation linearise_dense(dae_system& dae, run_statistics& stats, const char* analysis) {
  const int n = dae.size();
  const auto [g, c] = linearise(dae, stats, analysis);
  dense_linearisation out{Eigen::MatrixXcd::Zero(n, n), Eigen::MatrixXcd::Zero(n, n)};
  const int* rows = dae.pattern().innerIndexPtr();
  const int* columns = dae.pattern().outerIndexPtr();
  // Compressed columns: entries from columns[j] up to, not including, columns[j + 1] belong to
  // column j, and rows[e] gives the row.
  for (int j = 0; j < n; ++j)
    for (int e = columns[j]; e < columns[j + 1]; ++e) {
      out.g(rows[e], j) = g[e];
      out.c(rows[e], j) = c[e];
    }
  return out;
}

void run_ac(dae_system& dae, const ac_analysis& ac, const phasor_sink& sink, run_statistics& stats) {
  const auto frequencies = ac_frequencies(ac);
  const int n = dae.size();
  // A = dF/dy + j w dF/dy' at the operating point, in the pattern's order.
  const auto [G, C] = linearise(dae, stats, "ac");
  stats.jacobians += static_cast<long>(frequencies.size());
  Eigen::VectorXcd B = Eigen::VectorXcd::Zero(n);
  const auto& c = dae.model();
  auto phasor = [](const source_spec& s) {
    return std::polar(s.ac_magnitude, s.ac_phase_deg * std::numbers::pi / 180.0);
  };
  for (const auto& v : c.voltage_sources) B[v.current] += phasor(v.drive);
  // The drive's current leaves node p and enters node n, hence the signs; a negative index has no
  // row. Adding lets sources that share a node sum.
  for (const auto& i : c.current_sources) {
    if (i.p >= 0) B[i.p] -= phasor(i.drive);
    if (i.n >= 0) B[i.n] += phasor(i.drive);
  }
  std::vector<std::complex<double>> A(G.size());
  std::unique_ptr<complex_sparse_lu> klu;
  if (dae.sparse()) klu = std::make_unique<complex_sparse_lu>(dae.pattern());
  const int* rows = dae.pattern().innerIndexPtr();
  const int* columns = dae.pattern().outerIndexPtr();
  for (double f : frequencies) {
    const std::complex<double> jw(0.0, 2.0 * std::numbers::pi * f);
    // With G = 1e-3, C = 1e-6 and f = 1000, A is 1e-3 + j 6.28e-3.
    for (std::size_t e = 0; e < A.size(); ++e) A[e] = G[e] + jw * C[e];
    Eigen::VectorXcd x = B;
    if (klu) {
      // Each frequency weighs the capacitive entries differently: pivot afresh.
      if (!klu->factor(A, false, 0.0)) throw solver_error(fmt::format("ac: the circuit is singular at {} Hz", f));
      klu->solve(x.data());
    } else {
      Eigen::MatrixXcd dense = Eigen::MatrixXcd::Zero(n, n);
      for (int j = 0; j < n; ++j)
        for (int e = columns[j]; e < columns[j + 1]; ++e) dense(rows[e], j) = A[e];
      x = Eigen::PartialPivLU<Eigen::MatrixXcd>(dense).solve(B);
    }
    // The dense LU reports no singular matrix, so one shows up here as an infinity or NaN.
    if (!x.allFinite()) throw solver_error(fmt::format("ac: the circuit is singular at {} Hz", f));
    sink(f, x);
  }
}

namespace {

// What a .dc point sets: a V or I source's value (the equations stay), or a
// resistor's value or the temperature (the equations are assembled again).
struct swept_quantity {
  std::function<void(double)> set;
  double kept = 0.0;
  bool reassembles = false;
};

// The setters keep pointers into c's vectors, so these must not grow or move while a sweep runs.
// The first match wins, with temp ahead of any component of that name.
swept_quantity quantity_of(circuit& c, const std::string& name) {
  if (name == "temp") return {[&c](double t) { set_circuit_temperature(c, t); }, c.celsius, true};
  for (auto& v : c.voltage_sources)
    if (v.name == name) return {[d = &v.drive.dc](double x) { *d = x; }, v.drive.dc, false};
  for (auto& i : c.current_sources)
    if (i.name == name) return {[d = &i.drive.dc](double x) { *d = x; }, i.drive.dc, false};
  for (auto& r : c.resistors)
    if (r.name == name)
      return {[&c, r = &r](double x) {
                r->resistance = x;
                set_circuit_temperature(c, c.celsius);  // every conductance from its resistance again
              },
              r.resistance, true};
  throw elaboration_error(".dc sweeps " + name + ", which is no V or I source or resistor of the circuit");
}

std::vector<double> points_of(const dc_sweep& s) {
  if (s.step == 0.0 || (s.stop - s.start) * s.step < 0.0)
    throw solver_error(fmt::format(".dc {}: the step {} does not lead from {} to {}", s.source, s.step, s.start, s.stop));
  // 0 to 0.3 by 0.1 divides to 2.9999999999999996; the 1e-9 lifts it past 3 before the floor,
  // giving 4 points rather than 3. A falling sweep works too, as the span and the step are both
  // negative.
  const long count = static_cast<long>(std::floor((s.stop - s.start) / s.step + 1e-9)) + 1;
  std::vector<double> out;
  for (long k = 0; k < count; ++k) out.push_back(s.start + static_cast<double>(k) * s.step);
  return out;
}

}  // namespace

void run_dc_sweep(dae_system& dae, circuit& c, const dc_analysis& dc, const row_sink& row, run_statistics& stats) {
  auto inner = quantity_of(c, dc.source);
  std::optional<swept_quantity> outer;
  if (dc.outer) outer = quantity_of(c, dc.outer->source);
  const auto inner_points = points_of(dc);
  // The lone 0.0 runs the outer loop once; with no outer quantity it is never set.
  const auto outer_points = dc.outer ? points_of(*dc.outer) : std::vector<double>{0.0};
  const bool reassembles = inner.reassembles || (outer && outer->reassembles);
  // Not reset between points: each solve is handed the previous solution, also across an outer
  // step.
  Eigen::VectorXd y = Eigen::VectorXd::Zero(dae.size());
  newton_statistics newton;
  // Back as written for the analyses that follow (the first dae's matrices
  // hold those values).
  const auto restore = [&] {
    inner.set(inner.kept);
    if (outer) outer->set(outer->kept);
    dae.dc_values = false;
  };
  dae.dc_values = true;
  try {
    for (double o : outer_points) {
      if (outer) outer->set(o);
      for (double x : inner_points) {
        inner.set(x);
        if (reassembles) {
          // Built after both values are set, so its equations are assembled from them; dae keeps
          // its own.
          dae_system fresh(c);
          fresh.dc_values = true;
          solve_operating_point(fresh, 0.0, y, newton);
        } else {
          solve_operating_point(dae, 0.0, y, newton);
        }
        row(x, y);
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  stats.newton_iterations += newton.iterations;
  stats.residual_calls += newton.residual_calls;
  stats.jacobians += newton.jacobians;
}

}  // namespace capfront::circuit
