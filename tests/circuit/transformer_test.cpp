// Dorvik at its 100 kHz carrier: the transient's phasors after start-up,
// the AC analysis, and the phasor solution of its seven equations solved
// here, all agree; a source straight across port 1 starts consistently.
#include "circuit_fixture.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace {
using namespace capfront::testing;
using cplx = std::complex<double>;

constexpr double f = 100e3, w = 2.0 * std::numbers::pi * f;
constexpr double L1 = 1, L2 = 1, L3 = 0.5, R1 = 5, R2 = 5, R3 = 2, C1 = 100, C2 = 100, C3 = 10, C4 = 10;
constexpr double k12 = 0.9, k13 = 0.8, k23 = 0.7;
constexpr double load2 = 1e3, load3 = 100;

std::vector<std::pair<std::string, double>> parameters() {
  return {{"L1", L1}, {"L2", L2}, {"L3", L3}, {"R1", R1}, {"R2", R2},   {"R3", R3},  {"C1", C1},
          {"C2", C2}, {"C3", C3}, {"C4", C4}, {"k12", k12}, {"k13", k13}, {"k23", k23}};
}

// The sine source (amplitude 1, AC 1) through `rs` (none when 0) into port 1;
// ports 2 and 3 loaded; the n terminals grounded.
netlist transformer(double rs) {
  source_spec drive = sine(0.0, 1.0, f);
  drive.ac_magnitude = 1.0;
  std::vector<element> e{source('V', "vs", rs > 0 ? "in" : "p1", "0", drive), two_terminal('R', "rl2", "p2", "0", load2),
                         two_terminal('R', "rl3", "p3", "0", load3),
                         component("n1", {"p1", "0", "p2", "0", "p3", "0"}, "Dorvik", parameters())};
  if (rs > 0) e.push_back(two_terminal('R', "rs", "in", "p1", rs));
  auto n = circuit_of(e);
  n.options.reltol = 1e-6;
  return n;
}

// The seven equations in phasor form with the source and loads:
// unknowns i1 i11 v1 i2 i21 v2 i3 v3 vc1 vc2.
Eigen::VectorXcd phasor_solution(double rs) {
  const double s12 = std::sqrt(L1 * L2), s13 = std::sqrt(L1 * L3), s23 = std::sqrt(L2 * L3);
  const double M[3][3] = {{1e-3 * L1, -1e-3 * k12 * s12, 1e-3 * k13 * s13},
                          {-1e-3 * k12 * s12, 1e-3 * L2, -1e-3 * k23 * s23},
                          {1e-3 * k13 * s13, -1e-3 * k23 * s23, 1e-3 * L3}};
  enum { i1, i11, v1, i2, i21, v2, i3, v3, vc1, vc2 };
  const int loop_current[3] = {i11, i21, i3};
  const cplx jw(0.0, w);
  Eigen::MatrixXcd A = Eigen::MatrixXcd::Zero(10, 10);
  Eigen::VectorXcd b = Eigen::VectorXcd::Zero(10);
  A(0, vc1) = jw * 1e-9 * C1, A(0, i11) = -1.0;
  A(1, v1) = jw * 1e-12 * C3, A(1, i1) = -1.0, A(1, i11) = 1.0;
  A(2, v1) = -1.0, A(2, i11) = R1, A(2, vc1) = 1.0;
  A(3, vc2) = jw * 1e-9 * C2, A(3, i21) = -1.0;
  A(4, v2) = jw * 1e-12 * C4, A(4, i2) = -1.0, A(4, i21) = 1.0;
  A(5, v2) = -1.0, A(5, i21) = R2, A(5, vc2) = 1.0;
  A(6, v3) = -1.0, A(6, i3) = R3;
  const int loop_row[3] = {2, 5, 6};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A(loop_row[r], loop_current[c]) += jw * M[r][c];
  A(7, v1) = 1.0, A(7, i1) = rs, b[7] = 1.0;  // v1 = 1 - rs i1
  A(8, v2) = 1.0, A(8, i2) = load2;           // v2 = -load2 i2
  A(9, v3) = 1.0, A(9, i3) = load3;
  return A.partialPivLu().solve(b);
}

// The phasor of a sampled waveform over its last `periods` carrier periods:
// y = a cos wt + b sin wt + c, phasor a - jb.
cplx phasor_of(const waveforms& s, const std::string& name, int periods) {
  const double from = s.t.back() - periods / f;
  std::vector<int> rows;
  for (std::size_t r = 0; r < s.t.size(); ++r)
    if (s.t[r] >= from) rows.push_back(static_cast<int>(r));
  Eigen::MatrixXd X(rows.size(), 3);
  Eigen::VectorXd Y(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const double t = s.t[rows[k]];
    X.row(k) << std::cos(w * t), std::sin(w * t), 1.0;
    Y[k] = s.at(rows[k], name);
  }
  const Eigen::Vector3d c = X.colPivHouseholderQr().solve(Y);
  return {c[0], -c[1]};
}

TEST(Transformer, TransientAcAndPhasorSolutionAgreeAt100kHz) {
  const auto expected = phasor_solution(50.0);
  const auto n = transformer(50.0);
  const auto ac = ac_sweep(n, {.kind = ac_analysis::spacing::lin, .points = 1, .fstart = f, .fstop = f});
  const auto tran = simulate(n, {.tstep = 2e-8, .tstop = 1e-3});
  // (unknown in the circuit, index in the phasor solution)
  const std::pair<const char*, int> compared[] = {{"v(p1)", 2}, {"v(p2)", 5}, {"v(p3)", 7}, {"n1.i11", 1},
                                                  {"n1.i21", 4}, {"n1.vc1", 8}, {"n1.i3", 6}};
  for (const auto& [name, k] : compared) {
    const cplx x = ac.at(0, tran.index(name));
    EXPECT_LT(std::abs(x - expected[k]), 1e-9 * std::abs(expected[k])) << name << " AC " << x << " vs " << expected[k];
    // SIN is the imaginary part of the unit phasor: its transient phasor is -j X.
    const cplx y = phasor_of(tran, name, 10);
    EXPECT_LT(std::abs(y - cplx(0, -1) * expected[k]), 1e-4 * std::abs(expected[k]))
        << name << " transient " << y << " vs " << cplx(0, -1) * expected[k];
  }
}

TEST(Transformer, SourceStraightAcrossPortOneStartsConsistently) {
  // The sine's slope at t = 0 charges C3 at once: i1(0) = C3 dv/dt = 1e-12 C3 w.
  const auto tran = simulate(transformer(0.0), {.tstep = 2e-8, .tstop = 5e-4});
  EXPECT_NEAR(-tran.at(0, "i(vs)"), 1e-12 * C3 * w, 1e-9 * C3 * 1e-12 * w);
  EXPECT_NEAR(tran.at(0, "n1.v1"), 0.0, 1e-15);
  EXPECT_NEAR(tran.at(0, "n1.i11"), 0.0, 1e-15);
  const auto expected = phasor_solution(0.0);
  for (const auto& [name, k] : {std::pair{"v(p2)", 5}, std::pair{"v(p3)", 7}, std::pair{"n1.i1", 0}}) {
    const cplx y = phasor_of(tran, name, 10);
    EXPECT_LT(std::abs(y - cplx(0, -1) * expected[k]), 1e-4 * std::abs(expected[k])) << name;
  }
}

}  // namespace
