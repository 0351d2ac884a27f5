// Elsmoor against built-in inductors with K, and its limits k = 1 and k = 0.
#include "circuit_fixture.h"
#include "netlist_run.h"

#include <cmath>
#include <complex>

namespace {
using namespace capfront::testing;

// A 10 kHz sine through 10 Ohm into winding 1; windings 2 and 3 loaded.
std::vector<element> drive_and_loads() {
  // Nodes a, b and c are left for the caller to hang the windings on; without them nothing ties b
  // or c to the source.
  return {source('V', "vs", "in", "0", sine(0.0, 1.0, 10e3)), two_terminal('R', "rs", "in", "a", 10.0),
          two_terminal('R', "r2", "b", "0", 50.0), two_terminal('R', "r3", "c", "0", 200.0)};
}

// Builds the same circuit twice, once with L and K elements and once with the plugin, and compares
// them row by row. The plugin's inductances are in millihenries: L2 = 4 stands for the built-in
// 4e-3 H.
TEST(CoupledInductors, ElsmoorFollowsThreeInductorsWithK) {
  auto builtin = drive_and_loads();
  builtin.push_back(two_terminal('L', "l1", "a", "0", 1e-3));
  builtin.push_back(two_terminal('L', "l2", "b", "0", 4e-3));
  builtin.push_back(two_terminal('L', "l3", "c", "0", 2e-3));
  const std::pair<const char*, const char*> pairs[] = {{"l1", "l2"}, {"l1", "l3"}, {"l2", "l3"}};
  const double k[] = {0.9, 0.5, 0.3};
  for (int p = 0; p < 3; ++p) {
    // The names run k1, k2, k3 as p goes from 0 to 2. two_terminal always fills in two nodes, here
    // empty strings, so they are cleared: a K element names inductors in coupled and has no nodes
    // of its own.
    element e = two_terminal('K', std::string("k") + char('1' + p), "", "", k[p]);
    e.nodes.clear();
    e.coupled = {pairs[p].first, pairs[p].second};
    builtin.push_back(e);
  }
  auto plugin = drive_and_loads();
  plugin.push_back(component("n1", {"a", "0", "b", "0", "c", "0"}, "Elsmoor",
                             {{"L1", 1}, {"L2", 4}, {"L3", 2}, {"k12", 0.9}, {"k13", 0.5}, {"k23", 0.3}}));
  auto a = circuit_of(builtin), b = circuit_of(plugin);
  a.options.reltol = b.options.reltol = 1e-6;
  const tran_analysis tran{.tstep = 1e-6, .tstop = 3e-4};
  const auto x = simulate(a, tran), y = simulate(b, tran);
  // The rows are compared by index without interpolation, so both runs must have stepped alike.
  // The assertion stops the test here because the loop would otherwise read past the shorter run.
  ASSERT_EQ(x.t.size(), y.t.size());
  double worst = 0.0, peak = 0.0;
  for (std::size_t r = 0; r < x.t.size(); ++r) {
    for (const char* node : {"v(a)", "v(b)", "v(c)"}) {
      worst = std::max(worst, std::abs(x.at(r, node) - y.at(r, node)));
      peak = std::max(peak, std::abs(x.at(r, node)));
    }
    // The tolerance is 1e-5 of a 20 mA scale, 0.2 uA. It also checks that both count the current
    // of winding 2 in the same direction.
    EXPECT_NEAR(x.at(r, "i(l2)"), y.at(r, "n1.i2"), 1e-5 * 0.02);
  }
  // Guards the comparison below: two circuits that both stayed near zero would agree without
  // showing anything.
  EXPECT_GT(peak, 0.1);
  EXPECT_LT(worst, 1e-5 * peak);
}

// At k12 = 1 the inductance matrix of windings 1 and 2 is singular: M = sqrt(1 * 4) = 2 mH, so L1
// L2 - M^2 = 4 - 4 = 0. A model that inverted that matrix would break down here. k13 and k23 are
// left out, and the check on v(c) relies on their default being no coupling.
TEST(CoupledInductors, FullCouplingGivesTheTurnsRatio) {
  // L2 = 4 L1 and k12 = 1: v2 = sqrt(L2 / L1) v1 = 2 v1 whatever the load.
  auto n = circuit_of({source('V', "vs", "in", "0", sine(0.0, 1.0, 10e3)), two_terminal('R', "rs", "in", "a", 1.0),
                       two_terminal('R', "r2", "b", "0", 50.0),
                       two_terminal('R', "r3", "c", "0", 1e3),
                       component("n1", {"a", "0", "b", "0", "c", "0"}, "Elsmoor", {{"L1", 1}, {"L2", 4}, {"L3", 1},
                                                                                   {"k12", 1}})});
  n.options.reltol = 1e-6;
  const auto w = simulate(n, {.tstep = 1e-6, .tstop = 2e-4});
  for (std::size_t r = 0; r < w.t.size(); ++r) {
    // The ratio is checked against the computed v(a), not the source, since rs drops part of the
    // drive.
    EXPECT_NEAR(w.at(r, "v(b)"), 2.0 * w.at(r, "v(a)"), 1e-6) << "t = " << w.t[r];
    EXPECT_NEAR(w.at(r, "v(c)"), 0.0, 1e-12);  // winding 3 uncoupled, nothing drives it
  }
}

TEST(CoupledInductors, NoCouplingLeavesTheWindingsIndependent) {
  // 1 V onto winding 1 (1 mH) through 10 Ohm: i1 = 0.1 (1 - exp(-t / 0.1 ms));
  // the other windings, closed through resistors, carry nothing.
  auto n = circuit_of({source('V', "vs", "in", "0", dc(1.0)), two_terminal('R', "rs", "in", "a", 10.0),
                       two_terminal('R', "r2", "b", "0", 50.0), two_terminal('R', "r3", "c", "0", 50.0),
                       component("n1", {"a", "0", "b", "0", "c", "0"}, "Elsmoor", {{"L1", 1}, {"L2", 4}, {"L3", 2}})});
  n.options.reltol = 1e-6;
  // uic starts the run from zero winding current. From an operating point the inductor would
  // already carry its final 0.1 A and there would be no rise to compare. The run lasts five time
  // constants of 1 mH / 10 Ohm = 0.1 ms, ending near 0.0993 A.
  const auto w = simulate(n, {.tstep = 1e-5, .tstop = 5e-4, .uic = true});
  double worst = 0.0;
  for (std::size_t r = 0; r < w.t.size(); ++r) {
    worst = std::max(worst, std::abs(w.at(r, "n1.i1") - 0.1 * (1.0 - std::exp(-w.t[r] / 1e-4))));
    EXPECT_NEAR(w.at(r, "n1.i2"), 0.0, 1e-15);
    EXPECT_NEAR(w.at(r, "n1.i3"), 0.0, 1e-15);
  }
  EXPECT_LT(worst, 1e-6);
}

// No source is present, so the current in winding 1 can come only from i1_0. That parameter is in
// amperes, though the inductances beside it are in millihenries.
TEST(CoupledInductors, InitialCurrentsFromTheirParametersUnderUic) {
  // i1_0 = 5 mA decays through 100 Ohm with tau = L1 / R = 10 us.
  auto n = circuit_of({two_terminal('R', "r1", "a", "0", 100.0), two_terminal('R', "r2", "b", "0", 1e-3),
                       component("n1", {"a", "0", "b", "0", "c", "0"}, "Elsmoor",
                                 {{"L1", 1}, {"L2", 1}, {"L3", 1}, {"i1_0", 5e-3}, {"i3_0", 0.0}})});
  n.elements.push_back(two_terminal('R', "r3", "c", "0", 1.0));
  n.options.reltol = 1e-6;
  const auto w = simulate(n, {.tstep = 1e-6, .tstop = 5e-5, .uic = true});
  // Row 0 must hold the given current itself, before any step has let it decay.
  EXPECT_DOUBLE_EQ(w.at(0, "n1.i1"), 5e-3);
  for (std::size_t r = 0; r < w.t.size(); ++r)
    EXPECT_NEAR(w.at(r, "n1.i1"), 5e-3 * std::exp(-w.t[r] / 1e-5), 1e-5 * 5e-3) << "t = " << w.t[r];
}

// K naming three windings couples each pair by k: driven through L1 with
// the others open, each secondary's voltage is k sqrt(Ln / L1) of L1's.
TEST(CoupledInductors, OneKCouplesEveryPairOfItsWindings) {
  // The 1e12 Ohm loads stand in for open windings while still giving s2 and s3 a path to ground.
  // Dividing by v(p) takes out the drop across R1.
  const auto r = run_text("three windings\nV1 x 0 AC 1\nR1 x p 10\nL1 p 0 4m\nL2 s2 0 1m\nL3 s3 0 9m\nR2 s2 0 1e12\n"
                          "R3 s3 0 1e12\nK1 L1 L2 L3 0.9\n.ac lin 1 1k 1k\n.print ac v(p) v(s2) v(s3)\n.end\n");
  const auto phasor = [&](const char* name) {
    const auto& s = r.signal(0, name);
    return std::complex<double>(s.re.at(0), s.im.at(0));
  };
  // Expected are 0.9 * 0.5 = 0.45 for L2 and 0.9 * 1.5 = 1.35 for L3. The difference is taken
  // between complex numbers before its magnitude, so a reversed sign or a phase shift fails too.
  EXPECT_NEAR(std::abs(phasor("v(s2)") / phasor("v(p)") - 0.9 * std::sqrt(1.0 / 4.0)), 0.0, 1e-9);
  EXPECT_NEAR(std::abs(phasor("v(s3)") / phasor("v(p)") - 0.9 * std::sqrt(9.0 / 4.0)), 0.0, 1e-9);
  EXPECT_NE(build_error("t\nL1 a 0 1m\nL2 b 0 1m\nK1 L1 L2 L1 0.5\n.op\n.end\n").find("test.cir:4: k1 couples l1 with itself"),
            std::string::npos);
}

}  // namespace
