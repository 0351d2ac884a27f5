// The consistent start on the sparse solver, on the structures whose rows
// combine into constraints: coupled inductors with k = 1, loops of
// capacitors and a voltage or E source, a cut-set of an inductor and a
// current source. Each start is checked against its closed form (the
// impulsive currents of a jump obey KCL, so charge is conserved at a node
// between capacitors and flux in a loop of coupled windings), the dense
// start on the same circuit (its own decompositions, the same answer), and
// the transient after it, on a circuit padded with an RC ladder so that the
// engine itself takes the sparse path.
#include "circuit_fixture.h"
#include "consistent_start.h"
#include "netlist_run.h"
#include "operating_point.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

namespace {
using namespace capfront::testing;

enum class start_from { operating_point, uic };

struct started {
  std::unique_ptr<capfront::circuit::circuit> c;
  Eigen::VectorXd y, yp;
  std::string error;
  double at(const Eigen::VectorXd& v, const std::string& name) const {
    for (int k = 0; k < c->size(); ++k)
      if (c->unknowns[k].name == name) return v[k];
    ADD_FAILURE() << "no unknown " << name;
    return NAN;
  }
};

// The start at t = 0 the transient would make: from the operating point
// there, or under uic from the given values.
started start(const std::string& deck, start_from from, bool sparse) {
  started s;
  const auto n = parse_netlist(deck, "test.cir");
  s.c = build(n);
  dae_system dae(*s.c);
  dae.time_scale = 1e-5;
  s.y = s.yp = Eigen::VectorXd::Zero(dae.size());
  std::vector<state_target> targets;
  if (from == start_from::uic) {
    targets = targets_given(*s.c);
  } else {
    newton_statistics newton;
    solve_operating_point(dae, 0.0, s.y, newton);
    targets = targets_from(*s.c, s.y);
  }
  try {
    (sparse ? sparse_consistent_start : dense_consistent_start)(dae, 0.0, targets, s.y, s.yp);
  } catch (const solver_error& e) {
    s.error = e.what();
  }
  return s;
}

// A winding of 1 mH through 1k from the source, coupled with k = 1 to one of
// 4 mH loaded by 2k: turns ratio 2, the load reflected as 500 ohms.
const std::string transformer = "V1 in 0 PULSE(0 1 0 1u 1u 10u 20u)\nR1 in p 1k\nL1 p 0 1m{}\nL2 s 0 4m{}\nK1 L1 L2 1\nR2 s 0 2k\n";
// A current source feeding the first winding alone (a cut-set of the two).
const std::string fed_winding = "I1 0 p 1m\nL1 p 0 1m\nL2 s 0 4m\nK1 L1 L2 1\nR2 s 0 2k\n";
// A capacitive divider across the source, its middle leaking through 1k.
const std::string divider = "V1 in 0 {}\nC1 in out 1n{}\nC2 out 0 3n{}\nR1 out 0 1k\n";
// An E source doubling the input straight onto a capacitor.
const std::string doubler = "V1 in 0 {}\nR1 in 0 1k\nE1 out 0 in 0 2\nC1 out 0 1n{}\n";
template <class... Values>
std::string deck_of(const std::string& form, const Values&... values) {
  return fmt::format(fmt::runtime(form), values...);
}
const std::string ramp = "PULSE(0 1 0 1u 1u 10u 20u)";

struct start_case {
  std::string name, deck;
  start_from from;
  std::map<std::string, double> y, yp;  // closed forms; the rest against the dense start
  std::string error;                    // what the start must say instead
};

const std::vector<start_case> start_cases = {
    // The source's slope at 0+ splits as the reflected load asks: v(p)' = 1e6 / 3.
    {"transformer_ramp", deck_of(transformer, "", ""), start_from::operating_point,
     {{"v(p)", 0.0}, {"i(l1)", 0.0}, {"i(l2)", 0.0}},
     {{"v(p)", 1e6 / 3}, {"v(s)", 2e6 / 3}, {"i(l1)", 2e6 / 3 / 1e3}, {"i(l2)", -1e6 / 3 / 1e3}}},
    // The given current holds; the flux it asks forces the second winding's.
    {"transformer_given_current", deck_of(transformer, " IC=1m", ""), start_from::uic,
     {{"i(l1)", 1e-3}, {"v(p)", -1.0}, {"v(s)", -2.0}, {"i(l2)", 1e-3}}, {}},
    {"transformer_given_both", deck_of(transformer, " IC=1m", " IC=0"), start_from::uic, {}, {},
     "the circuit does not allow"},
    // The source forces 1 mA in the first winding at once; the flux stays
    // zero, so the second takes -L1/M of it and decays through its load.
    {"winding_cut_set", fed_winding, start_from::uic,
     {{"i(l1)", 1e-3}, {"i(l2)", -0.5e-3}, {"v(s)", 1.0}, {"v(p)", 0.5}},
     {{"i(l1)", 0.0}, {"i(l2)", 250.0}}},
    // The slope divides as the capacitances: v(out)' = C1 / (C1 + C2) v(in)'.
    {"divider_ramp", deck_of(divider, ramp, "", ""), start_from::operating_point, {{"i(v1)", -0.75e-3}},
     {{"v(in)", 1e6}, {"v(out)", 0.25e6}}},
    // One volt at once: the middle node's charge stays zero, v(out) = 1/4.
    {"divider_jump", deck_of(divider, "1", "", ""), start_from::uic,
     {{"v(out)", 0.25}, {"v(in)", 1.0}, {"i(v1)", -1e-9 * 0.25 / 4e-6}}, {{"v(out)", -0.25 / 4e-6}}},
    {"divider_given_lower", deck_of(divider, "1", "", " IC=0.1"), start_from::uic, {{"v(out)", 0.1}},
     {{"v(out)", -0.1 / 4e-6}}},
    {"divider_given_consistent", deck_of(divider, "1", " IC=0.6", " IC=0.4"), start_from::uic,
     {{"v(out)", 0.4}}, {{"v(out)", -0.4 / 4e-6}}},
    {"divider_given_contradiction", deck_of(divider, "1", " IC=0.6", " IC=0.6"), start_from::uic, {}, {},
     "the circuit does not allow"},
    {"doubler_ramp", deck_of(doubler, ramp, ""), start_from::operating_point, {{"i(e1)", -2e-3}},
     {{"v(out)", 2e6}}},
    {"doubler_jump", deck_of(doubler, "1", ""), start_from::uic, {{"v(out)", 2.0}}, {{"v(out)", 0.0}}},
    {"doubler_given_wrong", deck_of(doubler, "1", " IC=1"), start_from::uic, {}, {},
     "does not allow c1 voltage = 1 (it forces 2)"},
    {"parallel_sources", "V1 a 0 1\nV2 a 0 2\nR1 a 0 1k\nC1 a 0 1n\n", start_from::uic, {}, {},
     "cannot hold together"},
};

double close_to(double expected) { return 1e-9 * std::abs(expected) + 1e-12; }

TEST(SparseStart, MeetsClosedFormsAndTheDenseStart) {
  for (const auto& k : start_cases) {
    SCOPED_TRACE(k.name);
    const std::string deck = "t\n" + k.deck + ".end\n";
    const auto sparse = start(deck, k.from, true);
    if (!k.error.empty()) {
      EXPECT_NE(sparse.error.find(k.error), std::string::npos) << sparse.error;
      const auto dense = start(deck, k.from, false);
      EXPECT_NE(dense.error.find(k.error), std::string::npos) << dense.error;
      continue;
    }
    ASSERT_EQ(sparse.error, "");
    for (const auto& [name, value] : k.y) EXPECT_NEAR(sparse.at(sparse.y, name), value, close_to(value)) << name;
    for (const auto& [name, value] : k.yp)
      EXPECT_NEAR(sparse.at(sparse.yp, name), value, 1e-7 * std::abs(value) + 1e-6) << name << "'";
    const auto dense = start(deck, k.from, false);
    ASSERT_EQ(dense.error, "");
    for (int u = 0; u < sparse.c->size(); ++u) {
      EXPECT_NEAR(sparse.y[u], dense.y[u], 1e-9 * std::abs(dense.y[u]) + 1e-12) << sparse.c->unknowns[u].name;
      EXPECT_NEAR(sparse.yp[u], dense.yp[u], 1e-7 * std::abs(dense.yp[u]) + 1e-6) << sparse.c->unknowns[u].name << "'";
    }
  }
}

// 250 capacitors in series, every node leaking to ground through 100k,
// fed through 1k from 1 V: M is one block of 251 rows (larger than a dense
// decomposition takes), whose one combination is the sum of all the
// current balances. With every capacitor at 0 V all nodes sit at one
// voltage, which that sum fixes: v = (1/1k) / (1/1k + 251/100k).
TEST(SparseStart, LongChainOfFloatingCapacitors) {
  std::string deck = "t\nV1 in 0 1\nRs in n0 1k\nR0 n0 0 100k\n";
  for (int k = 1; k <= 250; ++k) deck += fmt::format("C{0} n{1} n{0} 1n\nR{0} n{0} 0 100k\n", k, k - 1);
  deck += ".end\n";
  const auto sparse = start(deck, start_from::uic, true);
  ASSERT_EQ(sparse.error, "");
  const double v = 1e-3 / (1e-3 + 251 / 100e3);
  for (int k : {0, 1, 125, 250}) EXPECT_NEAR(sparse.at(sparse.y, fmt::format("v(n{})", k)), v, 1e-12) << k;
  const auto dense = start(deck, start_from::uic, false);
  ASSERT_EQ(dense.error, "");
  EXPECT_LT((sparse.y - dense.y).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((sparse.yp - dense.yp).cwiseAbs().maxCoeff(), 1e-6 * dense.yp.cwiseAbs().maxCoeff());
}

// 120 RC sections beside the circuit: more unknowns than the dense start takes.
std::string padded(const std::string& core) {
  std::string deck = "t\n" + core + "Vpad q0 0 1\n";
  for (int k = 1; k <= 120; ++k) deck += fmt::format("Rq{0} q{1} q{0} 1k\nCq{0} q{0} 0 1p\n", k, k - 1);
  return deck;
}

// The transient from each start follows the state it gave: the charge or
// flux a jump at t = 0 kept, decaying with the circuit's time constant, and
// a divider on a ramp, whose middle the slope charges through C1 against
// R with the time constant R (C1 + C2).
TEST(SparseStart, TransientsFromTheStartFollowTheirClosedForms) {
  struct transient_case {
    std::string name, deck, column;
    std::function<double(double)> expected;
    double tolerance;
  };
  const double tau = 4e-6;
  // A unit ramp over 1 us: C1 R its slope, reached with the lag tau.
  const auto lagged_ramp = [tau](double t) {
    const auto ramp_response = [tau](double s) { return s <= 0 ? 0.0 : 1e-9 * 1e3 * 1e6 * (1 - std::exp(-s / tau)); };
    return ramp_response(t) - ramp_response(t - 1e-6);
  };
  const std::vector<transient_case> cases = {
      {"divider_jump", deck_of(divider, "1", "", ""), "v(out)", [tau](double t) { return 0.25 * std::exp(-t / tau); },
       1e-5},
      {"winding_cut_set", fed_winding, "i(l2)", [](double t) { return -0.5e-3 * std::exp(-t / 2e-6); }, 1e-8},
      {"divider_ramp", deck_of(divider, "PULSE(0 1 0 1u 1u 10u 20u)", "", ""), "v(out)", lagged_ramp, 1e-5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const bool uic = k.name != "divider_ramp";
    const auto r = run_text(padded(k.deck) + ".options reltol=1e-6\n.tran 50n 10u" + (uic ? " uic" : "") +
                            "\n.print tran " + k.column + "\n.end\n");
    ASSERT_TRUE(dae_system(*r.c).sparse());
    const auto& t = r.result.results.at(0).table.x;
    const auto& v = r.signal(0, k.column).re;
    for (std::size_t row = 0; row < t.size(); ++row) EXPECT_NEAR(v[row], k.expected(t[row]), k.tolerance) << "at " << t[row];
  }
}

// The slope of a source at its corners reaches a capacitor it drives
// through an E source: the E source's current is C times twice the slope,
// besides what the RC beyond it draws.
TEST(SparseStart, SourceCurrentAtCornersThroughAnESource) {
  const auto r = run_text(padded(deck_of(doubler, "PULSE(0 1 1u 1u 1u 3u 20u)", "") + "Rl out x 1k\nCx x 0 1n\n") +
                          ".options reltol=1e-6\n.tran 50n 10u\n.print tran i(e1) v(x)\n.end\n");
  ASSERT_TRUE(dae_system(*r.c).sparse());
  const auto& t = r.result.results.at(0).table.x;
  const auto& i = r.signal(0, "i(e1)").re;
  const auto& vx = r.signal(0, "v(x)").re;
  for (std::size_t row = 0; row < t.size(); ++row) {
    const double tau = t[row] - 1e-6;
    if (std::abs(tau - std::round(tau * 1e6) * 1e-6) < 1e-9) continue;  // a corner: the current jumps there
    const double slope = tau > 0 && tau < 1e-6 ? 1e6 : tau > 4e-6 && tau < 5e-6 ? -1e6 : 0.0;
    const double v = tau <= 0 ? 0 : tau < 1e-6 ? tau * 1e6 : tau < 4e-6 ? 1 : tau < 5e-6 ? 1 - (tau - 4e-6) * 1e6 : 0;
    EXPECT_NEAR(i[row], -(1e-9 * 2 * slope + (2 * v - vx[row]) / 1e3), 1e-6) << "at " << t[row];
  }
}

}  // namespace
