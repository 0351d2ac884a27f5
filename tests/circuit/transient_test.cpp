// The transient against closed forms: RC charging and RL decay, and nodes
// that no capacitor holds.
#include "fourier.h"
#include "netlist_run.h"

#include <cmath>
#include <functional>
#include <numbers>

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

// A node without a capacitor is outside IDA's error test: its rows are its
// equations solved at the states, not the interpolant between the steps (a
// percent off for the first deck, 4 % at the sine's trough for the second)
// nor the step's own unconverged Newton iterate.
TEST(Transient, NodesWithoutAStateMeetTheirEquationsInEveryRow) {
  const auto distorted = [](double t) {
    const double x = std::sin(2.0 * std::numbers::pi * 1e3 * t);
    return std::tanh(1.5 * x) + 0.1 * x * x;
  };
  struct deck {
    const char* text;
    std::function<double(double)> exact;
    double tolerance;  // relative to the exact value, plus absolute 1e-9
  };
  for (const deck& d :
       {deck{"hyperbola\nB1 b 0 V={1/(time+1e-4)}\nR1 b 0 1k\n.tran 10u 1m\n.print v(b)\n.end\n",
             [](double t) { return 1.0 / (t + 1e-4); }, 1e-9},
        deck{"distortion\nV1 in 0 SIN(0 1 1k)\nB1 b 0 V={tanh(1.5*v(in)) + 0.1*v(in)^2}\nR1 b 0 1k\n"
             ".tran 1u 5m\n.print v(b)\n.end\n",
             distorted, 1e-9}}) {
    SCOPED_TRACE(d.text);
    const auto r = run_text(d.text);
    const auto& table = r.result.results.at(0).table;
    const auto& v = r.signal(0, "v(b)").re;
    double worst = 0.0;
    for (std::size_t k = 0; k < table.rows(); ++k)
      worst = std::max(worst, std::abs(v[k] - d.exact(table.x[k])) / (d.tolerance * std::abs(d.exact(table.x[k])) + 1e-9));
    EXPECT_LT(worst, 1.0);
  }
}

TEST(Transient, DistortionOfANodeWithoutAStateIsItsFunctionsOwn) {
  // .four of tanh(1.5 sin) + 0.1 sin^2 against its Fourier series, summed
  // over a fine grid of one period here (the rows' error once put 7 % on it;
  // .four's straight lines between the 1 us rows cost some 1e-5).
  const auto r = run_text("distortion\nV1 in 0 SIN(0 1 1k)\nB1 b 0 V={tanh(1.5*v(in)) + 0.1*v(in)^2}\n"
                          "R1 b 0 1k\n.tran 1u 5m\n.print v(b)\n.end\n");
  const auto four = capfront::circuit::fourier(r.result.results.at(0).table, "v(b)", 1e3, 10, {});
  constexpr int points = 100000;
  std::vector<double> magnitude(10, 0.0);
  for (int h = 1; h < 10; ++h) {
    double re = 0.0, im = 0.0;
    for (int k = 0; k < points; ++k) {
      const double theta = 2.0 * std::numbers::pi * k / points, x = std::sin(theta);
      const double f = std::tanh(1.5 * x) + 0.1 * x * x;
      re += f * std::cos(h * theta);
      im += f * std::sin(h * theta);
    }
    magnitude[h] = 2.0 * std::hypot(re, im) / points;
  }
  double distortion = 0.0;
  for (int h = 2; h < 10; ++h) distortion += magnitude[h] * magnitude[h];
  const double thd = 100.0 * std::sqrt(distortion) / magnitude[1];
  EXPECT_NEAR(four.thd_percent, thd, 1e-4 * thd);
  EXPECT_NEAR(four.harmonics.at(1).magnitude, magnitude[1], 1e-5);
}

}  // namespace
