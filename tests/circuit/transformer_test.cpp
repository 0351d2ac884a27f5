// Dorvik at its 100 kHz carrier: the transient's phasors after start-up,
// the AC analysis, and the phasor solution of its seven equations solved
// here, all agree; a source straight across port 1 starts consistently.
#include "circuit_fixture.h"
#include "dorvik_phasors.h"
#include "phasor_fit.h"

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

Eigen::VectorXcd phasor_solution(double rs) {
  return dorvik_phasors({L1, L2, L3, R1, R2, R3, C1, C2, C3, C4, k12, k13, k23}, w, rs, load2, load3);
}

// The phasor of a sampled waveform over its last `periods` carrier periods:
// y = a cos wt + b sin wt + c, phasor a - jb.
cplx phasor_of(const waveforms& s, const std::string& name, int periods) {
  const double from = s.t.back() - periods / f;
  std::vector<double> t, y;
  for (std::size_t r = 0; r < s.t.size(); ++r)
    if (s.t[r] >= from) {
      t.push_back(s.t[r]);
      y.push_back(s.at(r, name));
    }
  return capfront::test_support::fitted_phasor(t, y, w);
}

TEST(Transformer, TransientAcAndPhasorSolutionAgreeAt100kHz) {
  const auto expected = phasor_solution(50.0);
  const auto n = transformer(50.0);
  const auto ac = ac_sweep(n, {.kind = ac_analysis::spacing::lin, .points = 1, .fstart = f, .fstop = f});
  const auto tran = simulate(n, {.tstep = 2e-8, .tstop = 1e-3});
  // (unknown in the circuit, index in the phasor solution)
  const std::pair<const char*, int> compared[] = {{"v(p1)", d_v1},   {"v(p2)", d_v2},   {"v(p3)", d_v3}, {"n1.i11", d_i11},
                                                  {"n1.i21", d_i21}, {"n1.vc1", d_vc1}, {"n1.i3", d_i3}};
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
  for (const auto& [name, k] : {std::pair{"v(p2)", d_v2}, std::pair{"v(p3)", d_v3}, std::pair{"n1.i1", d_i1}}) {
    const cplx y = phasor_of(tran, name, 10);
    EXPECT_LT(std::abs(y - cplx(0, -1) * expected[k]), 1e-4 * std::abs(expected[k])) << name;
  }
}

}  // namespace
