/*
 * Solves the circuit at operating points instead of stepping through time. The AC run linearises
 * at one operating point and solves a complex linear system per frequency, handing each solution
 * to a sink. The DC sweep writes each value into a source's dc field, solves again and hands over
 * the row. Both switch dae.dc_values on around their operating-point solves.
 */
#include "small_signal.h"
#include "operating_point.h"

#include <fmt/format.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace capfront::circuit {

std::vector<double> ac_frequencies(const ac_analysis& ac) {
  std::vector<double> f;
  if (!(ac.fstart > 0.0) || !(ac.fstop >= ac.fstart) || ac.points < 1)
    throw solver_error(fmt::format("ac: needs 0 < fstart <= fstop and at least one point (fstart {}, fstop {}, {} points)",
                                   ac.fstart, ac.fstop, ac.points));
  if (ac.kind == ac_analysis::spacing::lin) {
    // Both ends are included: 100 to 500 Hz in 5 points steps by 100. A single point is split off
    // because its divisor would be zero.
    for (int k = 0; k < ac.points; ++k)
      f.push_back(ac.points == 1 ? ac.fstart : ac.fstart + (ac.fstop - ac.fstart) * k / (ac.points - 1));
    return f;
  }
  const double base = ac.kind == ac_analysis::spacing::dec ? 10.0 : 2.0;
  for (int k = 0;; ++k) {
    // Computed from k itself, so rounding does not build up: 1 Hz to 1 kHz at 10 per decade gives
    // k = 0 to 30. The margin below keeps the last point if pow lands just above fstop.
    const double x = ac.fstart * std::pow(base, static_cast<double>(k) / ac.points);
    if (x > ac.fstop * (1.0 + 1e-9)) break;
    f.push_back(x);
  }
  return f;
}

void run_ac(dae_system& dae, const ac_analysis& ac, const phasor_sink& sink, run_statistics& stats) {
  const auto frequencies = ac_frequencies(ac);
  const int n = dae.size();
  Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
  newton_statistics newton;
  dae.dc_values = true;
  solve_operating_point(dae, 0.0, y, newton);
  dae.dc_values = false;
  stats.newton_iterations += newton.iterations;
  stats.residual_calls += newton.residual_calls;
  stats.jacobians += newton.jacobians + static_cast<long>(frequencies.size());

  Eigen::MatrixXd J(n, n);
  // The zero factor on dF/dy' leaves dF/dy alone, which serves every frequency; only the jw term
  // changes in the loop.
  if (dae.jacobian(0.0, y.data(), 0.0, J)) throw solver_error("ac: " + dae.error());
  Eigen::VectorXcd B = Eigen::VectorXcd::Zero(n);
  const auto& c = dae.model();
  auto phasor = [](const source_spec& s) {
    return std::polar(s.ac_magnitude, s.ac_phase_deg * std::numbers::pi / 180.0);
  };
  for (const auto& v : c.voltage_sources) B[v.current] += phasor(v.drive);
  // A source draws its current out of node p and feeds it into n; a negative index has no row in
  // B.
  for (const auto& i : c.current_sources) {
    if (i.p >= 0) B[i.p] -= phasor(i.drive);
    if (i.n >= 0) B[i.n] += phasor(i.drive);
  }
  for (double f : frequencies) {
    const std::complex<double> jw(0.0, 2.0 * std::numbers::pi * f);
    const Eigen::MatrixXcd A = J.cast<std::complex<double>>() + jw * dae.derivative_matrix().cast<std::complex<double>>();
    Eigen::PartialPivLU<Eigen::MatrixXcd> lu(A);
    const Eigen::VectorXcd x = lu.solve(B);
    if (!x.allFinite()) throw solver_error(fmt::format("ac: the circuit is singular at {} Hz", f));
    sink(f, x);
  }
}

void run_dc_sweep(dae_system& dae, circuit& c, const dc_analysis& dc, const row_sink& row, run_statistics& stats) {
  source_spec* swept = nullptr;
  for (auto& v : c.voltage_sources)
    if (v.name == dc.source) swept = &v.drive;
  for (auto& i : c.current_sources)
    if (i.name == dc.source) swept = &i.drive;
  if (!swept) throw elaboration_error(".dc sweeps " + dc.source + ", which is no V or I source of the circuit");
  if (dc.step == 0.0 || (dc.stop - dc.start) * dc.step < 0.0)
    throw solver_error(fmt::format(".dc {}: the step {} does not lead from {} to {}", dc.source, dc.step, dc.start, dc.stop));
  const double kept = swept->dc;
  // The margin keeps an end point that rounding puts just short: 0 to 0.3 by 0.1 divides to
  // slightly under 3, yet gives 4 points.
  const long count = static_cast<long>(std::floor((dc.stop - dc.start) / dc.step + 1e-9)) + 1;
  Eigen::VectorXd y = Eigen::VectorXd::Zero(dae.size());
  dae.dc_values = true;
  newton_statistics newton;
  try {
    for (long k = 0; k < count; ++k) {
      swept->dc = dc.start + static_cast<double>(k) * dc.step;
      solve_operating_point(dae, 0.0, y, newton);
      row(swept->dc, y);
    }
  } catch (...) {
    // The sweep writes into the caller's circuit, so the source's own value goes back even when a
    // solve or the sink throws.
    swept->dc = kept;
    dae.dc_values = false;
    throw;
  }
  swept->dc = kept;
  dae.dc_values = false;
  stats.newton_iterations += newton.iterations;
  stats.residual_calls += newton.residual_calls;
  stats.jacobians += newton.jacobians;
}

}  // namespace capfront::circuit
