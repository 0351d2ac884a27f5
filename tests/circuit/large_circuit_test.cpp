// The engine on circuits large enough for its sparse path (KLU in every
// analysis, the sparse consistent start), against closed forms; the
// transient faults it must not show; and the refusals that come before a
// run too large for the machine.
#include "circuit_fixture.h"
#include "simulation.h"

#include <fmt/format.h>

#include <cmath>
#include <complex>
#include <string>

namespace {
using namespace capfront::testing;

simulation_result run_text(const std::string& text, std::unique_ptr<capfront::circuit::circuit>& c) {
  const auto n = parse_netlist(text, "test.cir");
  c = build(n);
  return capfront::circuit::simulate(n, *c, {});
}

const capfront::output::signal& signal(const simulation_result& r, std::size_t analysis, const std::string& name) {
  for (const auto& s : r.results.at(analysis).table.signals)
    if (s.name == name) return s;
  throw std::runtime_error("no signal " + name);
}

const std::vector<double>& column(const simulation_result& r, std::size_t analysis, const std::string& name) {
  return signal(r, analysis, name).re;
}

// v' = (u - v) / tau for an input u that is linear on each piece between
// its corners, from v = 0 at t = 0.
double rc_response(const std::vector<std::pair<double, double>>& corners, double tau, double t) {
  double v = 0.0;
  for (std::size_t k = 0; k + 1 < corners.size() && corners[k].first < t; ++k) {
    const auto [ta, ua] = corners[k];
    const auto [tb, ub] = corners[k + 1];
    const double slope = (ub - ua) / (tb - ta), s = std::min(t, tb) - ta;
    v = ua + slope * (s - tau) + (v - ua + slope * tau) * std::exp(-s / tau);
  }
  return v;
}

// 150 separate RC sections, each its own time constant, on one pulse: the
// circuit has some 300 unknowns, so KLU solves it and the starts at the
// pulse's corners are the sparse ones.
TEST(LargeCircuit, SectionsOnAPulseFollowTheirClosedForms) {
  const int sections = 150;
  std::string deck = "sections\nV1 in 0 PULSE(0 1 1u 0.2u 0.3u 2u 5u)\n";
  for (int k = 1; k <= sections; ++k)
    deck += fmt::format("R{0} in o{0} {1}\nC{0} o{0} 0 1n\n", k, 100 * k);
  deck += ".options reltol=1e-4\n.tran 50n 10u\n.print tran v(o1) v(o75) v(o150)\n.end\n";
  std::unique_ptr<capfront::circuit::circuit> c;
  const auto r = run_text(deck, c);
  ASSERT_TRUE(dae_system(*c).sparse());
  std::vector<std::pair<double, double>> corners{{0, 0}, {1e-6, 0}};
  for (double start : {1e-6, 6e-6})
    for (auto [dt, u] : {std::pair{0.2e-6, 1.0}, {2.2e-6, 1.0}, {2.5e-6, 0.0}, {5e-6, 0.0}})
      corners.emplace_back(start + dt, u);
  const auto& t = r.results.at(0).table.x;
  for (int k : {1, 75, 150}) {
    const auto& v = column(r, 0, fmt::format("v(o{})", k));
    for (std::size_t row = 0; row < t.size(); ++row)
      EXPECT_NEAR(v[row], rc_response(corners, 100e-9 * k, t[row]), 1e-5) << "section " << k << " at " << t[row];
  }
}

// Behavioural sources on the sparse path: 60 B sources, each a scaled copy
// of the pulse into its own RC, their Jacobian entries in the pattern KLU
// factors and in the sparse starts at the pulse's corners; beside them a
// node held by .ic through the operating point, then released, and a
// bistable B source that its .nodeset decides.
TEST(LargeCircuit, BehaviouralSourcesAndHeldNodesOnTheSparsePath) {
  std::string deck = "behavioural\nV1 in 0 PULSE(0 1 1u 0.2u 0.3u 2u 5u)\n";
  for (int k = 1; k <= 60; ++k)
    deck += fmt::format("B{0} s{0} 0 V={{{1}*v(in)}}\nR{0} s{0} o{0} 100\nC{0} o{0} 0 1n\n", k, 0.01 * k);
  deck += "Vh h0 0 1\nRh h0 h 1k\nCh h 0 1n\n.ic v(h)=2\n";
  deck += "Bb bo 0 V={tanh(10*v(bo))}\nRb bo 0 1k\n.nodeset v(bo)=-0.8\n";
  deck += ".options reltol=1e-4\n.tran 50n 10u\n.print tran v(o1) v(o60) v(h) v(bo)\n.end\n";
  std::unique_ptr<capfront::circuit::circuit> c;
  const auto r = run_text(deck, c);
  ASSERT_TRUE(dae_system(*c).sparse());
  ASSERT_GT(dae_system(*c).size(), 100);  // the starts at the corners are the sparse ones
  std::vector<std::pair<double, double>> corners{{0, 0}, {1e-6, 0}};
  for (double start : {1e-6, 6e-6})
    for (auto [dt, u] : {std::pair{0.2e-6, 1.0}, {2.2e-6, 1.0}, {2.5e-6, 0.0}, {5e-6, 0.0}})
      corners.emplace_back(start + dt, u);
  const auto& t = r.results.at(0).table.x;
  const auto &o1 = column(r, 0, "v(o1)"), &o60 = column(r, 0, "v(o60)"), &h = column(r, 0, "v(h)");
  const auto& bo = column(r, 0, "v(bo)");
  for (std::size_t row = 0; row < t.size(); ++row) {
    SCOPED_TRACE(t[row]);
    EXPECT_NEAR(o1[row], 0.01 * rc_response(corners, 100e-9, t[row]), 1e-6);
    EXPECT_NEAR(o60[row], 0.6 * rc_response(corners, 100e-9, t[row]), 1e-5);
    // Released from 2 V: IDA's error norm over some 300 unknowns holds it to a third of reltol.
    EXPECT_NEAR(h[row], 1 + std::exp(-t[row] / 1e-6), 3e-5);
    EXPECT_NEAR(bo[row], -std::tanh(10 * std::tanh(10.0)), 1e-9);
  }
}

// Under uic the sparse start keeps each capacitor's IC= (and refuses one
// that a source across it forbids, naming it): each section then decays
// from its own value through its own resistor.
TEST(LargeCircuit, SparseStartKeepsTheGivenInitialValues) {
  for (const bool forbidden : {false, true}) {
    std::string deck = "uic\nV1 in 0 0\n";
    for (int k = 1; k <= 120; ++k)
      deck += fmt::format("R{0} in o{0} {1}\nC{0} o{0} 0 1n IC={2}\n", k, 100 * k, 0.01 * k);
    if (forbidden) deck += "Cx in 0 1n IC=2\n";
    deck += ".options reltol=1e-4\n.tran 50n 5u uic\n.print tran v(o1) v(o120)\n.end\n";
    std::unique_ptr<capfront::circuit::circuit> c;
    if (forbidden) {
      try {
        run_text(deck, c);
        ADD_FAILURE() << "no error";
      } catch (const capfront::circuit::solver_error& e) {
        EXPECT_NE(std::string(e.what()).find("cx voltage = 2"), std::string::npos) << e.what();
      }
      continue;
    }
    const auto r = run_text(deck, c);
    const auto& t = r.results.at(0).table.x;
    for (int k : {1, 120}) {
      const auto& v = column(r, 0, fmt::format("v(o{})", k));
      for (std::size_t row = 0; row < t.size(); ++row)
        EXPECT_NEAR(v[row], 0.01 * k * std::exp(-t[row] / (100e-9 * k)), 1e-5 * k) << k << " at " << t[row];
    }
  }
}

// The operating point and the AC analysis on KLU: a ladder's far end at DC
// is the source's value, and one section's RC in AC is 1 / (1 + j w RC).
TEST(LargeCircuit, OperatingPointAndAcOnKlu) {
  std::string deck = "ladder\nV1 n0 0 2 AC 1\nVa a 0 0 AC 1\nRa a b 1k\nCa b 0 1u\n";
  for (int k = 1; k <= 200; ++k) deck += fmt::format("R{0} n{1} n{0} 10\nC{0} n{0} 0 1p\n", k, k - 1);
  deck += ".op\n.ac lin 1 159.15494309189535 159.15494309189535\n.print v(n200) v(b)\n.end\n";
  std::unique_ptr<capfront::circuit::circuit> c;
  const auto r = run_text(deck, c);
  ASSERT_TRUE(dae_system(*c).sparse());
  EXPECT_NEAR(column(r, 0, "v(n200)")[0], 2.0, 1e-12);
  const auto& b = signal(r, 1, "v(b)");
  const std::complex<double> expected = 1.0 / std::complex<double>(1.0, 1.0);  // w RC = 1
  EXPECT_NEAR(std::abs(std::complex<double>(b.re[0], b.im[0]) - expected), 0.0, 1e-12);
}

TEST(TransientFaults, APulseCornerAHairBeforeTheStopTimeEndsTheRun) {
  // 13 whole periods of 100 ns: the last corner is computed a few ulps short of 1.3 us.
  std::unique_ptr<capfront::circuit::circuit> c;
  const auto r = run_text("corner\nV1 in 0 PULSE(0 1 0 1n 1n 49n 100n)\nR1 in out 1k\nC1 out 0 1p\n"
                          ".tran 1n 1.3u\n.print tran v(out)\n.end\n", c);
  const auto& t = r.results.at(0).table.x;
  ASSERT_EQ(t.size(), 1301u);
  EXPECT_NEAR(t.back(), 1.3e-6, 1e-18);
  // 49 time constants after the last fall: the capacitor is empty.
  EXPECT_NEAR(column(r, 0, "v(out)").back(), 0.0, 1e-9);
}

TEST(TransientFaults, CoupledInductorsRunAtATinyAbstol) {
  // Two windings, k = 0.9, the second loaded: over the last period the
  // secondary's amplitude is the AC solution's.
  std::unique_ptr<capfront::circuit::circuit> c;
  const auto r = run_text("coupled\nVs in 0 SIN(0 1 10k) AC 1\nRs in a 10\nL1 a 0 1m\nL2 b 0 4m\nK1 L1 L2 0.9\n"
                          "R2 b 0 50\n.options abstol=1e-15\n.tran 1u 2m\n.ac lin 1 10k 10k\n.print v(b)\n.end\n",
                          c);
  const auto& t = r.results.at(0).table.x;
  const auto& v = column(r, 0, "v(b)");
  double peak = 0.0;
  for (std::size_t k = 0; k < t.size(); ++k)
    if (t[k] >= 1.9e-3) peak = std::max(peak, std::abs(v[k]));
  const auto& ac = signal(r, 1, "v(b)");
  EXPECT_NEAR(peak, std::abs(std::complex<double>(ac.re[0], ac.im[0])), 2e-3 * peak);
}

TEST(TransientFaults, AGridOfTooManyRowsIsRefusedWithItsCount) {
  std::unique_ptr<capfront::circuit::circuit> c;
  for (const char* tran : {".tran 1e-20 1", ".tran 1 1e19"}) {
    SCOPED_TRACE(tran);
    try {
      run_text(std::string("grid\nV1 a 0 1\nR1 a 0 1k\n") + tran + "\n.end\n", c);
      ADD_FAILURE() << "no error";
    } catch (const capfront::circuit::solver_error& e) {
      ADD_FAILURE() << "a solver failure: " << e.what();
    } catch (const capfront::circuit::circuit_error& e) {
      EXPECT_NE(std::string(e.what()).find("has 1e+"), std::string::npos) << e.what();
    }
  }
}

TEST(TransientFaults, DenseMatricesBeyondTheMemoryAreRefusedWithTheirSize) {
  std::string deck = "big\nV1 n0 0 1\n.options solver=dense\n";
  for (int k = 1; k <= 40000; ++k) deck += fmt::format("R{0} n{1} n{0} 10\nC{0} n{0} 0 1p\n", k, k - 1);
  deck += ".op\n.end\n";
  const auto n = parse_netlist(deck, "test.cir");
  const auto c = build(n);
  try {
    dae_system dae(*c);
    ADD_FAILURE() << "no error";
  } catch (const capfront::circuit::circuit_error& e) {
    EXPECT_NE(std::string(e.what()).find("needs about"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("40002 unknowns"), std::string::npos) << e.what();
  }
}

}  // namespace
