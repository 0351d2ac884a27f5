// Blocks with memory, each against its difference or differential equation
// solved here on its own: discrete ones to the last few bits, continuous ones
// (integrated by CVODE) within the solver's tolerance.
#include "diagram_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace capfront::test;
constexpr double pi = std::numbers::pi;

// A 1 ms discrete chain driven by u[n] = sin(0.3 n) + 0.2 n.
std::string discrete_model(const std::string& block) {
  return fmt::format(R"(
connections = ["u.out -> b.in"]
[model]
stop_time = 0.05
[blocks.u]
type = "expression"
expression = "sin(0.3 * t / 1e-3) + 0.2 * t / 1e-3"
sample_time = 1e-3
[blocks.b]
{}
[log]
signals = ["u.out", "b.out"]
)",
                     block);
}

TEST(DiscreteBlocks, TransferFunctionFollowsItsRecursion) {
  // (0.5 z^2 + 0.2 z + 0.1) / (2 z^2 - 1.2 z + 0.4): feeds through, second order.
  const auto r = run_model_text(discrete_model(R"(type = "discrete_transfer_function"
numerator = [0.5, 0.2, 0.1]
denominator = [2, -1.2, 0.4])"));
  const auto& u = r.signal("u.out").re;
  const auto& y = r.signal("b.out").re;
  ASSERT_EQ(y.size(), 51u);
  std::vector<double> want(u.size());
  const auto at = [](const std::vector<double>& v, long k) { return k < 0 ? 0.0 : v[size_t(k)]; };
  for (long n = 0; n < long(u.size()); ++n)
    want[size_t(n)] = (0.5 * u[n] + 0.2 * at(u, n - 1) + 0.1 * at(u, n - 2) + 1.2 * at(want, n - 1) -
                       0.4 * at(want, n - 2)) / 2.0;
  for (size_t n = 0; n < y.size(); ++n) EXPECT_NEAR(y[n], want[n], 1e-12 * (1 + std::abs(want[n]))) << "hit " << n;
}

TEST(DiscreteBlocks, StrictlyProperTransferFunctionDelaysByItsRelativeOrder) {
  // 1 / (z - 0.5): y[n] = u[n-1] + 0.5 y[n-1], no feed-through.
  const auto r = run_model_text(discrete_model("type = \"discrete_transfer_function\"\nnumerator = [0, 1]\n"
                                               "denominator = [1, -0.5]"));
  const auto& u = r.signal("u.out").re;
  const auto& y = r.signal("b.out").re;
  double want = 0.0;
  for (size_t n = 0; n < y.size(); ++n) {
    EXPECT_NEAR(y[n], want, 1e-12 * (1 + std::abs(want))) << "hit " << n;
    want = u[n] + 0.5 * want;
  }
}

TEST(DiscreteBlocks, IntegratorMethodsAndLimits) {
  struct method_case {
    const char* settings;
    double a, b;  // y[n] = y[n-1] + K·T·(a·u[n] + b·u[n-1])
    double lower, upper;
  };
  const method_case cases[] = {
      {"method = \"forward_euler\"", 0.0, 1.0, -1e300, 1e300},
      {"method = \"backward_euler\"", 1.0, 0.0, -1e300, 1e300},
      {"method = \"trapezoidal\"", 0.5, 0.5, -1e300, 1e300},
      {"method = \"trapezoidal\"\nlower = -0.001\nupper = 0.01", 0.5, 0.5, -0.001, 0.01},
  };
  for (const auto& c : cases) {
    const auto r = run_model_text(
        discrete_model(fmt::format("type = \"discrete_integrator\"\ngain = 2\ninitial = 0.003\n{}", c.settings)));
    const auto& u = r.signal("u.out").re;
    const auto& y = r.signal("b.out").re;
    const double kt = 2 * 1e-3;
    double want = 0.003;
    for (size_t n = 0; n < y.size(); ++n) {
      if (n > 0) want = std::clamp(want + kt * (c.a * u[n] + c.b * u[n - 1]), c.lower, c.upper);
      EXPECT_NEAR(y[n], want, 1e-15) << c.settings << ", hit " << n;
    }
  }
}

TEST(DiscreteBlocks, ALoopThroughAUnitDelayRunsAndOneWithoutIsRefused) {
  // acc[n] = 1 + 0.5·acc[n-1], from 4: the delay breaks the loop.
  const auto r = run_model_text(R"(
connections = ["one.out -> acc.in1", "d.out -> half.in", "half.out -> acc.in2", "acc.out -> d.in"]
[model]
stop_time = 0.01
[blocks.one]
type = "constant"
value = 1
[blocks.acc]
type = "sum"
[blocks.half]
type = "gain"
gain = 0.5
[blocks.d]
type = "unit_delay"
initial = 4
sample_time = 1e-3
[log]
signals = ["d.out", "acc.out"]
)");
  const auto& d = r.signal("d.out").re;
  const auto& acc = r.signal("acc.out").re;
  ASSERT_EQ(d.size(), 11u);
  double want = 4;
  for (size_t n = 0; n < d.size(); ++n) {
    EXPECT_EQ(d[n], want);
    want = 1 + 0.5 * want;
    EXPECT_EQ(acc[n], want);
  }
  const std::string loop = model_error(R"(
connections = ["one.out -> acc.in1", "half.out -> acc.in2", "acc.out -> sat.in", "sat.out -> half.in"]
[model]
stop_time = 0.01
[blocks.one]
type = "constant"
value = 1
[blocks.acc]
type = "sum"
sample_time = 1e-3
[blocks.half]
type = "gain"
gain = 0.5
[blocks.sat]
type = "saturation"
upper = 1
)");
  EXPECT_NE(loop.find("algebraic loop"), std::string::npos) << loop;
  for (const char* name : {"acc", "half", "sat"}) EXPECT_NE(loop.find(name), std::string::npos) << loop;
}

TEST(DiscreteBlocks, RefusedSettings) {
  const struct {
    const char* block;
    const char* expected;
  } cases[] = {
      {"type = \"discrete_transfer_function\"\nnumerator = [1]\ndenominator = [0, 1]", "leading 'denominator'"},
      {"type = \"discrete_transfer_function\"\nnumerator = [1, 2, 3]\ndenominator = [1, 2]", "not proper"},
      {"type = \"discrete_integrator\"\nmethod = \"euler\"", "'method' is"},
      {"type = \"saturation\"\nlower = 2\nupper = 1", "'lower' (2) is above 'upper' (1)"},
      {"type = \"zero_order_hold\"", "needs its own 'sample_time'"},
      {"type = \"rate_transition\"\nsample_time = 1e-3", "no transition"},
  };
  for (const auto& c : cases) {
    const std::string message = model_error(discrete_model(c.block));
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.block << "\n -> " << message;
    EXPECT_EQ(message.rfind("MODEL:", 0), 0u) << message;
  }
}

// A continuous model at a 0.1 ms base step with CVODE at tight tolerances.
std::string continuous_model(const std::string& blocks, const std::string& connections, const std::string& logged) {
  return fmt::format(R"(
connections = [{}]
[model]
stop_time = 0.01
base_step = 1e-4
relative_tolerance = 1e-9
absolute_tolerance = 1e-12
{}
[log]
signals = [{}]
)",
                     connections, blocks, logged);
}

TEST(ContinuousBlocks, FirstOrderLagStepResponse) {
  const auto r = run_model_text(continuous_model(R"(
[blocks.u]
type = "step"
time = 0
after = 2
[blocks.lag]
type = "transfer_function"
numerator = [3]
denominator = [2e-3, 1]
)",
                                                 "\"u.out -> lag.in\"", "\"lag.out\""));
  const auto& t = r.result.table.x;
  const auto& y = r.signal("lag.out").re;
  ASSERT_EQ(t.size(), 101u);
  for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(y[k], 6 * (1 - std::exp(-t[k] / 2e-3)), 1e-7) << "t = " << t[k];
}

TEST(ContinuousBlocks, IntegratorOfASineIsTheCosine) {
  const auto r = run_model_text(continuous_model(R"(
[blocks.s]
type = "sine"
frequency = 300
amplitude = 2
[blocks.i]
type = "integrator"
initial = 0.5
)",
                                                 "\"s.out -> i.in\"", "\"i.out\""));
  const double w = 2 * pi * 300;
  const auto& t = r.result.table.x;
  const auto& y = r.signal("i.out").re;
  // The global error of three periods, a few decades above the local tolerance.
  for (size_t k = 0; k < t.size(); ++k) EXPECT_NEAR(y[k], 0.5 + 2 * (1 - std::cos(w * t[k])) / w, 1e-7) << t[k];
}

TEST(ContinuousBlocks, StateSpaceOscillatorInALoopAndALimitedIntegrator) {
  // Two integrators in a loop: p = cos(w t) from p(0) = 1. The state-space
  // block x1' = x2, x2' = -w^2 x1 + w^2 from rest: x1 = 1 - cos(w t),
  // x2 = w sin(w t).
  const auto r = run_model_text(continuous_model(R"(
[blocks.p]
type = "integrator"
initial = 1
[blocks.v]
type = "integrator"
[blocks.k]
type = "gain"
gain = -394784.17604357434
[blocks.ss]
type = "state_space"
A = [[0, 1], [-394784.17604357434, 0]]
B = [[0], [1]]
C = [[1, 0], [0, 1]]
D = [[0], [0]]
[blocks.w2]
type = "constant"
value = 394784.17604357434
[blocks.c]
type = "constant"
value = 50
[blocks.limited]
type = "integrator"
upper = 0.2
)",
                                                 R"("v.out -> p.in", "p.out -> k.in", "k.out -> v.in",
                                                    "w2.out -> ss.in", "c.out -> limited.in")",
                                                 R"("p.out", "ss.out1", "ss.out2", "limited.out")"));
  const double w = std::sqrt(394784.17604357434);  // 2 pi 100
  const auto& t = r.result.table.x;
  for (size_t k = 0; k < t.size(); ++k) {
    EXPECT_NEAR(r.signal("p.out").re[k], std::cos(w * t[k]), 1e-6) << t[k];
    EXPECT_NEAR(r.signal("ss.out1").re[k], 1 - std::cos(w * t[k]), 1e-6) << t[k];
    EXPECT_NEAR(r.signal("ss.out2").re[k], w * std::sin(w * t[k]), 1e-6 * w) << t[k];
    EXPECT_NEAR(r.signal("limited.out").re[k], std::min(50 * t[k], 0.2), 1e-9) << t[k];
  }
}

// dx/dt = a x + sin(w t), x(0) = 0, with a stiff unstable a: the sine
// excites the mode e^(a t) with C = w / (a^2 + w^2), and the state follows
// x = C e^(a t) - (a sin(w t) + w cos(w t)) / (a^2 + w^2), not the
// quasi-static -sin(w t) / a that implicit steps far longer than 1/a damp
// it into. `more`: settings of [model].
std::string unstable_model(const std::string& a, const std::string& stop, const std::string& base_step,
                           const std::string& more) {
  return fmt::format(R"(
connections = ["u.out -> s.in"]
[model]
stop_time = {}
base_step = {}
{}
[blocks.u]
type = "sine"
frequency = 1000
amplitude = 1
[blocks.s]
type = "state_space"
A = [[{}]]
B = [[1]]
C = [[1]]
D = [[0]]
[log]
signals = ["s.out"]
)",
                     stop, base_step, more, a);
}

TEST(ContinuousBlocks, AnUnstableStiffStateGrowsAsItsClosedFormOrFails) {
  const double a = 1e6, w = 2 * pi * 1000, c = w / (a * a + w * w);
  const auto r = run_model_text(
      unstable_model("1e6", "4e-5", "1e-5", "relative_tolerance = 1e-9\nabsolute_tolerance = 1e-15"));
  const auto& t = r.result.table.x;
  const auto& x = r.signal("s.out").re;
  ASSERT_EQ(t.size(), 5u);
  for (size_t k = 0; k < t.size(); ++k) {
    const double exact = c * std::exp(a * t[k]) - (a * std::sin(w * t[k]) + w * std::cos(w * t[k])) / (a * a + w * w);
    EXPECT_NEAR(x[k], exact, 1e-3 * std::abs(exact) + 1e-15) << "t = " << t[k];
  }
  EXPECT_GT(x.back(), 1e8);  // e^40 times 6e-9
  // At a = 1e8 and the default tolerances C = 6e-13 starts far below the
  // absolute tolerance, and the growth passes the largest double by 7.4 us:
  // the run fails there instead of logging -sin(w t) / a.
  EXPECT_THROW(run_model_text(unstable_model("1e8", "1e-3", "1e-4", "")), capfront::blocks::run_error);
}

// A lag of 0.2 ms driven by a discrete pulse train (0.5 ms high, 0.5 ms
// low) at tight tolerances: the solver starts afresh at each edge, and every
// instant meets the closed form, a piecewise exponential toward 1 or 0. Left
// to step across the edges it fails there or misses by far more.
TEST(ContinuousBlocks, ALagFollowsAPulseTrainEdgeAfterEdge) {
  const auto r = run_model_text(R"(
connections = ["p.out -> lag.in"]
[model]
stop_time = 5e-3
base_step = 1e-4
relative_tolerance = 1e-9
absolute_tolerance = 1e-12
[blocks.p]
type = "pulse"
period = 1e-3
duty = 0.5
sample_time = 5e-4
[blocks.lag]
type = "transfer_function"
numerator = [1]
denominator = [2e-4, 1]
[log]
signals = ["lag.out"]
)");
  const auto& t = r.result.table.x;
  const auto& y = r.signal("lag.out").re;
  ASSERT_EQ(t.size(), 51u);
  const double tau = 2e-4, half = 5e-4;
  for (size_t k = 0; k < t.size(); ++k) {
    double exact = 0.0;  // from y(0) = 0, one half period after another
    for (int edge = 0; edge * half < t[k] - 1e-12; ++edge) {
      const double u = edge % 2 == 0 ? 1.0 : 0.0, span = std::min(half, t[k] - edge * half);
      exact = u + (exact - u) * std::exp(-span / tau);
    }
    EXPECT_NEAR(y[k], exact, 1e-7) << "t = " << t[k];
  }
}

TEST(ContinuousBlocks, StateSurvivesAChangeOfAnotherBlockAndDiscreteHitsInBetween) {
  // The integrator's input steps from 1 to 3 at 4 ms through a gain change;
  // a 0.35 ms discrete block reads the integral between base steps.
  const auto r = run_model_text(continuous_model(R"(
[blocks.c]
type = "constant"
value = 1
[blocks.g]
type = "gain"
gain = 1
[blocks.i]
type = "integrator"
[blocks.z]
type = "zero_order_hold"
sample_time = 3.5e-4
[[change]]
time = 4e-3
set = "g.gain"
value = 3
)",
                                                 R"("c.out -> g.in", "g.out -> i.in", "i.out -> z.in")",
                                                 R"("i.out", "z.out")"));
  const auto& t = r.result.table.x;
  for (size_t k = 0; k < t.size(); ++k) {
    const double want = t[k] <= 4e-3 ? t[k] : 4e-3 + 3 * (t[k] - 4e-3);
    EXPECT_NEAR(r.signal("i.out").re[k], want, 1e-9) << t[k];
  }
  const auto& z = r.signal("z.out").re;
  for (size_t k = 0; k < t.size(); ++k) {
    const double hit = std::floor(t[k] / 3.5e-4 + 1e-9) * 3.5e-4;  // the hold's last sample
    EXPECT_NEAR(z[k], hit <= 4e-3 ? hit : 4e-3 + 3 * (hit - 4e-3), 1e-9) << t[k];
  }
}

TEST(ContinuousBlocks, RefusedSettings) {
  const struct {
    const char* block;
    const char* expected;
  } cases[] = {
      {"type = \"transfer_function\"\nnumerator = [1, 0, 0]\ndenominator = [1, 1]", "not proper"},
      {"type = \"transfer_function\"\nnumerator = [1]\ndenominator = [0, 1]", "leading 'denominator'"},
      {"type = \"state_space\"\nA = [[0, 1]]\nB = [[1]]\nC = [[1]]\nD = [[0]]", "'A' must be square"},
      {"type = \"state_space\"\nA = [[0]]\nB = [[1]]\nC = [[1]]\nD = [[0, 1]]", "'D' must be 1 by 1"},
      {"type = \"integrator\"\nsample_time = 1e-3", "has no 'sample_time'"},
  };
  for (const auto& c : cases) {
    const std::string message = model_error(continuous_model(std::string("[blocks.b]\n") + c.block, "", ""));
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.block << "\n -> " << message;
  }
}

}  // namespace
