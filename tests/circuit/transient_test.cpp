// The transient against closed forms: RC charging and RL decay.
#include "circuit_fixture.h"

#include <cmath>

namespace {
using namespace capfront::testing;

TEST(Transient, RcChargesAsOneMinusExponential) {
  // 1 V through 1 kOhm into 1 uF from an empty capacitor: tau = 1 ms.
  auto n = circuit_of({source('V', "v1", "in", "0", dc(1.0)), two_terminal('R', "r1", "in", "out", 1e3),
                       two_terminal('C', "c1", "out", "0", 1e-6)});
  n.elements[2].ic = 0.0;
  n.options.reltol = 1e-6;
  const auto w = simulate(n, {.tstep = 1e-4, .tstop = 5e-3, .uic = true});
  ASSERT_EQ(w.t.size(), 51u);
  double worst = 0.0;
  for (std::size_t k = 0; k < w.t.size(); ++k)
    worst = std::max(worst, std::abs(w.at(k, "v(out)") - (1.0 - std::exp(-w.t[k] / 1e-3))));
  EXPECT_LT(worst, 1e-5);
  EXPECT_NEAR(w.t.back(), 5e-3, 1e-15);
}

TEST(Transient, RlDecaysFromItsInitialCurrent) {
  // 10 mA in 10 mH through 100 Ohm: tau = 0.1 ms; i(l1) runs p -> n, through r1 back.
  auto n = circuit_of({two_terminal('L', "l1", "a", "0", 10e-3), two_terminal('R', "r1", "a", "0", 100.0)});
  n.elements[0].ic = 10e-3;
  n.options.reltol = 1e-6;
  const auto w = simulate(n, {.tstep = 1e-5, .tstop = 5e-4, .uic = true});
  double worst = 0.0;
  for (std::size_t k = 0; k < w.t.size(); ++k) {
    const double expected = 10e-3 * std::exp(-w.t[k] / 1e-4);
    worst = std::max(worst, std::abs(w.at(k, "i(l1)") - expected));
    EXPECT_NEAR(w.at(k, "v(a)"), -100.0 * w.at(k, "i(l1)"), 1e-6 * std::abs(w.at(k, "v(a)")));
  }
  EXPECT_LT(worst, 1e-5 * 10e-3);
}

TEST(Transient, SmallNodesKeepTheirRelativeAccuracy) {
  // The RC above charged to a volt, a millivolt and a microvolt: the
  // absolute tolerance follows each node's scale instead of flooring its
  // error at vntol (1 uV).
  for (double volts : {1.0, 1e-3, 1e-6}) {
    SCOPED_TRACE(volts);
    auto n = circuit_of({source('V', "v1", "in", "0", dc(volts)), two_terminal('R', "r1", "in", "out", 1e3),
                         two_terminal('C', "c1", "out", "0", 1e-6)});
    n.elements[2].ic = 0.0;
    n.options.reltol = 1e-6;
    const auto w = simulate(n, {.tstep = 1e-4, .tstop = 5e-3, .uic = true});
    double worst = 0.0;
    for (std::size_t k = 0; k < w.t.size(); ++k)
      worst = std::max(worst, std::abs(w.at(k, "v(out)") - volts * (1.0 - std::exp(-w.t[k] / 1e-3))));
    EXPECT_LT(worst, 1e-5 * volts);
  }
}

TEST(Transient, AdvancesInstantByInstantOnTheSameCurve) {
  // The RC above driven from outside the grid: each instant a stop, the
  // state there and the grid's rows on the way both on 1 - exp(-t / tau).
  auto n = circuit_of({source('V', "v1", "in", "0", dc(1.0)), two_terminal('R', "r1", "in", "out", 1e3),
                       two_terminal('C', "c1", "out", "0", 1e-6)});
  n.elements[2].ic = 0.0;
  n.options.reltol = 1e-6;
  const auto c = build(n);
  dae_system dae(*c);
  const int out = c->node("out");
  std::vector<double> rows;
  const row_sink row = [&](double t, const Eigen::VectorXd& y) {
    rows.push_back(t);
    EXPECT_NEAR(y[out], 1.0 - std::exp(-t / 1e-3), 1e-5) << "row at " << t;
  };
  run_statistics stats;
  transient_run run(dae, {.tstep = 1e-4, .tstop = 5e-3, .uic = true}, stats);
  run.start(row);
  for (double instant : {0.37e-3, 1.1e-3, 1.1e-3 + 1e-9, 2.95e-3, 5e-3}) {
    run.advance_to(instant, row);
    EXPECT_EQ(run.time(), instant);
    EXPECT_NEAR(run.state()[out], 1.0 - std::exp(-instant / 1e-3), 1e-5) << "at " << instant;
  }
  run.finish();
  EXPECT_EQ(rows.size(), 51u);
  EXPECT_GT(stats.steps, 0);
}

}  // namespace
