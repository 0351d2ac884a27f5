// Sources and built-in blocks against their closed forms, at every logged
// instant of one model.
#include "diagram_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace {

using namespace capfront::test;

TEST(Sources, EachGivesItsClosedFormAndTheBuiltInBlocksCombineThem) {
  const auto table = capfront::test_support::private_temp_folder() / "sources_table.csv";
  // The stream is a temporary that closes here, so the table is complete before the model opens
  // it. Its rows are unevenly spaced, which makes the two segments of column `a` differ in slope.
  std::ofstream(table) << "time,a,b\n0.001,10,-1\n0.003,30,-3\n0.004,0,-4\n";
  const auto r = run_model_text(R"(
connections = ["step.out -> sum.in1", "ramp.out -> sum.in2", "sine.out -> product.in1", "pulse.out -> product.in2",
               "linear.out -> to_complex.u1", "ramp.out -> twice.in"]
[model]
stop_time = 0.005
base_step = 2.5e-4
[blocks.step]
type = "step"
time = 1e-3
before = -1
after = 2
[blocks.ramp]
type = "ramp"
slope = 100
start_time = 2e-3
initial = 0.5
[blocks.sine]
type = "sine"
amplitude = 3
frequency = 250
phase = 0.5
bias = 1
[blocks.pulse]
type = "pulse"
amplitude = 2
period = 1e-3
duty = 0.25
delay = 5e-4
base = -1
[blocks.linear]
type = "table"
file = ")" + table.string() + R"("
[blocks.held]
type = "table"
file = ")" + table.string() + R"("
column = "b"
interpolation = "hold"
[blocks.sum]
type = "sum"
signs = "+-"
[blocks.product]
type = "product"
[blocks.to_complex]
type = "function"
expression = "u1 * 2 - t"
[blocks.twice]
type = "gain"
gain = 2
[log]
signals = ["step.out", "ramp.out", "sine.out", "pulse.out", "linear.out", "held.out", "sum.out", "product.out",
           "to_complex.out", "twice.out"]
)");
  const auto step = [](double t) { return t < 1e-3 ? -1.0 : 2.0; };
  // At t = 3e-3 this gives 0.5 + 100 · 1e-3 = 0.6.
  const auto ramp = [](double t) { return t < 2e-3 ? 0.5 : 0.5 + 100 * (t - 2e-3); };
  const auto sine = [](double t) { return 1 + 3 * std::sin(2 * M_PI * 250 * t + 0.5); };
  // High is base + amplitude = 1, for 0.25 of each 1 ms period. The 1e-12 margin keeps the row at
  // 7.5e-4, where the pulse ends, low despite rounding. `fmod` is negative before the delay, hence
  // the separate test on t.
  const auto pulse = [](double t) {
    const double into = std::fmod(t - 5e-4, 1e-3);
    return t >= 5e-4 && into < 2.5e-4 - 1e-12 ? 1.0 : -1.0;
  };
  // For example, 2e-3 is halfway from 10 to 30 and gives 20, and 3.5e-3 gives 15.
  const auto linear = [](double t) {  // end values hold outside the table
    if (t <= 1e-3) return 10.0;
    if (t <= 3e-3) return 10 + (t - 1e-3) / 2e-3 * 20;
    if (t <= 4e-3) return 30 - (t - 3e-3) / 1e-3 * 30;
    return 0.0;
  };
  // Before the first table row the first value already holds. The margins put a row on the new
  // value even if its time rounds just below the table's.
  const auto held = [](double t) { return t < 3e-3 - 1e-12 ? -1.0 : t < 4e-3 - 1e-12 ? -3.0 : -4.0; };
  const auto& x = r.result.table.x;
  // 5e-3 / 2.5e-4 = 20 steps, plus the row at 0.
  ASSERT_EQ(x.size(), 21u);
  for (size_t k = 0; k < x.size(); ++k) {
    // Time is a step count times the base step and is compared exactly, so a clock that added up
    // steps could fail here.
    const double t = double(k) * 2.5e-4;
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_EQ(x[k], t);
    // Signals that only switch between constants must match exactly; those that go through
    // arithmetic get a small tolerance.
    EXPECT_EQ(r.signal("step.out").re[k], step(t));
    EXPECT_NEAR(r.signal("ramp.out").re[k], ramp(t), 1e-14);
    EXPECT_NEAR(r.signal("sine.out").re[k], sine(t), 1e-14);
    EXPECT_EQ(r.signal("pulse.out").re[k], pulse(t));
    EXPECT_NEAR(r.signal("linear.out").re[k], linear(t), 1e-12);
    EXPECT_EQ(r.signal("held.out").re[k], held(t));
    // The signs "+-" subtract the second input: at 3e-3 the sum is 2 - 0.6 = 1.4.
    EXPECT_NEAR(r.signal("sum.out").re[k], step(t) - ramp(t), 1e-14);
    EXPECT_NEAR(r.signal("product.out").re[k], sine(t) * pulse(t), 1e-14);
    // The expression sees both its input and the time: at 2e-3 it gives 20 · 2 - 0.002 = 39.998.
    EXPECT_NEAR(r.signal("to_complex.out").re[k], linear(t) * 2 - t, 1e-12);
    EXPECT_NEAR(r.signal("twice.out").re[k], 2 * ramp(t), 1e-14);
  }
}

}  // namespace
