// The scheduler: sample-time arithmetic, sorted order, algebraic loops,
// inherited sample times, holds across rates and timed parameter changes.
#include "block_instance.h"
#include "diagram_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace capfront::test;
using capfront::blocks::block_instance;
using capfront::blocks::block_plugin;
using capfront::blocks::make_double_row;
using capfront::blocks::mx_ptr;
using capfront::blocks::run_error;
using capfront::blocks::sample_time;

// Hits of a fall at 0.5, 2.5, ... 18.5 ms (10 of them) and those of b at 1, 4, ... 19 ms (7). The
// expected times use offset + n * period, the same form the scheduler must use, because they are
// compared exactly.
TEST(Scheduler, TwoRatesWithOffsetsHitAtOffsetPlusNPeriods) {
  const auto r = run_model_text(R"(
[model]
stop_time = 0.02
[blocks.a]
type = "expression"
expression = "t"
sample_time = [2e-3, 5e-4]
[blocks.b]
type = "expression"
expression = "t"
sample_time = [3e-3, 1e-3]
[log]
signals = ["a.out", "b.out"]
)");
  std::set<double> a_hits, b_hits;
  for (int n = 0; 5e-4 + n * 2e-3 <= 0.02; ++n) a_hits.insert(5e-4 + n * 2e-3);
  for (int n = 0; 1e-3 + n * 3e-3 <= 0.02; ++n) b_hits.insert(1e-3 + n * 3e-3);
  std::set<double> instants = a_hits;
  instants.insert(b_hits.begin(), b_hits.end());
  const auto& t = r.result.table.x;
  ASSERT_EQ(std::set<double>(t.begin(), t.end()), instants);
  // The set comparison above would hide an instant logged twice; the row count shows it.
  ASSERT_EQ(t.size(), instants.size());
  // Hits are counted per block, not per instant. Here both give 10 + 7 = 17, since a hits on half
  // milliseconds and b on whole ones.
  EXPECT_EQ(r.result.hits, long(a_hits.size() + b_hits.size()));
  const auto& a = r.signal("a.out").re;
  const auto& b = r.signal("b.out").re;
  for (size_t row = 0; row < t.size(); ++row) {
    // Each signal holds the time of its block's last hit (0 before the first).
    const auto last = [&](const std::set<double>& hits) {
      // upper_bound finds the first hit after this row, so the one before it is the last at or
      // before the row. For b at 2.5 ms it finds 4 ms and steps back to 1 ms.
      auto it = hits.upper_bound(t[row]);
      return it == hits.begin() ? 0.0 : *std::prev(it);
    };
    EXPECT_EQ(a[row], last(a_hits)) << "t = " << t[row];
    EXPECT_EQ(b[row], last(b_hits)) << "t = " << t[row];
  }
}

TEST(Scheduler, AMillionHitsLandOnNTimesThePeriodWithoutDrift) {
  const auto r = run_model_text(R"(
[model]
stop_time = 0.1
[blocks.clock]
type = "expression"
expression = "t"
sample_time = 1e-7
[log]
signals = ["clock.out"]
decimation = 1000
)");
  // 0.1 / 1e-7 is a million periods, and the hit at t = 0 adds one. Decimation thins the logged
  // rows to every 1000th, giving 1001, but not the hits.
  EXPECT_EQ(r.result.hits, 1000001);
  const auto& t = r.result.table.x;
  ASSERT_EQ(t.size(), 1001u);
  double accumulated = 0.0;
  // The rounding error of each addition builds up in this sum, whereas a product of count and
  // period is rounded once.
  for (int n = 0; n < 1000000; ++n) accumulated += 1e-7;
  for (size_t k = 0; k < t.size(); ++k) ASSERT_EQ(t[k], double(k * 1000) * 1e-7) << "row " << k;
  EXPECT_EQ(t.back(), 1e6 * 1e-7);
  EXPECT_NE(t.back(), accumulated);  // what adding the period up would have given
}

TEST(Scheduler, BlocksDueTogetherRunInFeedThroughOrderNotFileOrder) {
  // File (and name) order is the reverse of the data flow.
  const auto r = run_model_text(R"(
connections = ["c_first.out -> b_middle.in", "b_middle.out -> a_last.in"]
[model]
stop_time = 0.005
base_step = 1e-3
[blocks.a_last]
type = "gain"
gain = 2
[blocks.b_middle]
type = "gain"
gain = 3
[blocks.c_first]
type = "ramp"
slope = 1000
[log]
signals = ["a_last.out"]
)");
  const auto& t = r.result.table.x;
  ASSERT_EQ(t.size(), 6u);
  // The brackets repeat the order in which the blocks multiply, so the rounding is the same and
  // exact equality holds. A block run before its driver would read a value left from an earlier
  // step and fail here.
  for (size_t k = 0; k < t.size(); ++k) EXPECT_EQ(r.signal("a_last.out").re[k], 2 * (3 * (1000 * t[k])));
  // The order holds indices into the model's nodes; a_last comes first in the file but must run
  // last.
  EXPECT_EQ(r.model.nodes[size_t(r.schedule.order.back())]->name(), "a_last");
}

// The loop is s to g and back. src only feeds it and after only reads from it, so neither may
// appear in the message.
TEST(Scheduler, AnAlgebraicLoopIsRefusedNamingItsBlocks) {
  const std::string message = model_error(R"(
connections = ["src.out -> s.in1", "g.out -> s.in2", "s.out -> g.in", "s.out -> after.in"]
[model]
stop_time = 1
base_step = 0.1
[blocks.src]
type = "sine"
frequency = 1
[blocks.s]
type = "sum"
[blocks.g]
type = "gain"
gain = 0.5
[blocks.after]
type = "gain"
gain = 1
)");
  EXPECT_EQ(message, "MODEL:9:1: algebraic loop: g -> s -> g (every block in it feeds its input through to its output)");
}

// The sample time has to pass down a chain: scaled takes it from front_end, and doubled takes it
// from scaled, which has none of its own in the file.
TEST(Scheduler, InheritedSampleTimesComeFromTheDrivingBlock) {
  const auto r = run_model_text(front_end_model("2e-3", R"("front_end.diffamp_output_amplitude -> scaled.u1",
"scaled.out -> doubled.in",)") + R"(
[model]
stop_time = 0.01
[blocks.scaled]
type = "function"
expression = "u1 * 1000 + t"
[blocks.doubled]
type = "gain"
gain = 2
[log]
signals = ["doubled.out"]
)");
  // The schedule's resolved times are in the order of the model's nodes, so a block's name is
  // first turned into its node index.
  const auto index = [&](const std::string& name) {
    for (size_t i = 0; i < r.model.nodes.size(); ++i)
      if (r.model.nodes[i]->name() == name) return i;
    return size_t(0);
  };
  // The outer brackets keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ(r.schedule.resolved[index("scaled")], (sample_time{2e-3, 0.0}));
  EXPECT_EQ(r.schedule.resolved[index("doubled")], (sample_time{2e-3, 0.0}));
  EXPECT_EQ(r.schedule.resolved[index("c1")].period, sample_time::constant);
  const auto& t = r.result.table.x;
  ASSERT_EQ(t.size(), 6u);
  for (size_t k = 0; k < t.size(); ++k) {
    EXPECT_EQ(t[k], double(k) * 2e-3);
    // The amplitude is constant, so the t term is what shows that both blocks run at each hit and
    // in order: a late read would bring in the previous row's time.
    EXPECT_EQ(r.signal("doubled.out").re[k], 2 * (0.09875704921513917 * 1000 + t[k]));
  }
}

// Neither driver's rate is preferred when two discrete ones differ; planning stops instead. The
// position given is the header of s, the block that needs the sample time, not that of a driver.
TEST(Scheduler, DriversAtTwoDiscreteRatesLeaveAnInheritingBlockToTheUser) {
  EXPECT_EQ(model_error(R"(
connections = ["a.out -> s.in1", "b.out -> s.in2"]
[model]
stop_time = 1
[blocks.a]
type = "constant"
value = 1
sample_time = 0.2
[blocks.b]
type = "constant"
value = 1
sample_time = 0.3
[blocks.s]
type = "sum"
)"),
            "MODEL:13:1: 's' (sum) inherits its sample time from drivers at 0.2 s and 0.3 s; give it a 'sample_time'");
}

TEST(Scheduler, AFastBlockReadingASlowOneSeesItsLastValue) {
  const auto r = run_model_text(R"(
connections = ["slow.out -> fast.in"]
[model]
stop_time = 0.02
[blocks.slow]
type = "expression"
expression = "t"
sample_time = 5e-3
[blocks.fast]
type = "gain"
gain = 1
sample_time = 1e-3
[log]
signals = ["fast.out"]
)");
  const auto& t = r.result.table.x;
  ASSERT_EQ(t.size(), 21u);
  // k / 5 is an integer division: row 7 gives 1 and so the value from 5 ms. In rows 5, 10 and so
  // on both blocks are due, and the fast one must already see the new value.
  for (size_t k = 0; k < t.size(); ++k) EXPECT_EQ(r.signal("fast.out").re[k], double(k / 5) * 5e-3) << "t = " << t[k];
}

// Runs the block once without a scheduler, as an independent reference for the test below. Each
// call makes a new instance, so no state passes between calls, and only the diffamp vector varies.
// The parameters and the seven inputs are given by position and must keep the block's declared
// order.
std::complex<double> direct_front_end(std::vector<double> diffamp) {
  std::vector<mx_ptr> p;
  p.push_back(make_double_row(std::vector<double>{2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95}));
  p.push_back(make_double_row(std::vector<double>{100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3}));
  p.push_back(make_double_row(diffamp));
  p.push_back(make_double_row(std::vector<double>{1e-3}));
  block_instance b(block_plugin::open("Arbolin", build_plugin_folders), std::move(p));
  const double in[] = {1.0, 1.1e-12, 1.0e-12, 0.0, 3.0, 5.0, 1e-3};
  for (int k = 0; k < 7; ++k) b.set_input(k, in[k]);
  b.run_outputs(0.0);
  return b.output(0);
}

// The change at 2.5 ms falls between hits and first shows in row 3, at 3 ms. The one at 4 ms
// coincides with a hit and already counts in row 4.
TEST(Scheduler, AParameterChangeTakesEffectAtTheNextHit) {
  const auto r = run_model_text(front_end_model("1e-3") + R"(
[model]
stop_time = 0.006
[[change]]
time = 2.5e-3
set = "front_end.diffamp.diffamp_feedback_resistance"
value = 50e3
[[change]]
time = 4e-3
set = "front_end.diffamp"
value = { diffamp_coupling_capacitance = 20e-9 }
[log]
signals = ["front_end.front_end_output"]
)");
  const auto before = direct_front_end({1e3, 10e3, 100e3, 10e-9, 100e-12});
  const auto halved = direct_front_end({1e3, 10e3, 50e3, 10e-9, 100e-12});
  const auto both = direct_front_end({1e3, 10e3, 50e3, 20e-9, 100e-12});  // element changes add up
  const std::complex<double> expected[] = {before, before, before, halved, both, both, both};
  const auto& y = r.signal("front_end.front_end_output");
  ASSERT_EQ(r.result.table.rows(), 7u);
  for (size_t k = 0; k < 7; ++k) {
    EXPECT_EQ(y.re[k], expected[k].real()) << "row " << k;
    EXPECT_EQ(y.im[k], expected[k].imag()) << "row " << k;
  }
  // Without a real difference between the two outputs, the rows above would match even if the
  // change were never applied.
  EXPECT_NE(before, halved);
}

// Swaps the constant mode for a pulse of height 2 that starts at 2 ms and lasts 0.0025 of its 1 s
// period, so until 4.5 ms. The text must match the model's source exactly: if it is not found,
// replace throws and the test fails.
std::string edit_mode_source(std::string model) {
  const std::string constant = "[blocks.mode]\ntype = \"constant\"\nvalue = 0\n";
  return model.replace(model.find(constant), constant.size(),
                       "[blocks.mode]\ntype = \"pulse\"\namplitude = 2\nperiod = 1\ndelay = 2e-3\nduty = 0.0025\n");
}

TEST(Scheduler, ARejectedChangeStopsTheRunWithTheBlocksMessage) {
  auto m = capfront::blocks::read_model(write_model(front_end_model("1e-3") + R"(
[model]
stop_time = 0.01
[[change]]
time = 1.5e-3
set = "front_end.tias"
value = "not a vector"
[log]
signals = ["front_end.front_end_output"]
)"),
                                        build_plugin_folders);
  // Reading and planning accept the unsuitable value; the block itself judges it only when the
  // change is applied during the run.
  const auto s = capfront::blocks::plan_schedule(m);
  try {
    capfront::blocks::run_diagram(m, s);
    ADD_FAILURE() << "the run went on";
  } catch (const run_error& e) {
    // The time is that of the hit at which the change was applied, 2 ms, not the 1.5 ms written in
    // the model.
    EXPECT_STREQ(e.what(),
                 "at t = 0.002: 'front_end' (Arbolin) rejected the new 'tias': "
                 "2nd parameter to S-function must be real \"TIAs\"");
  }
}

TEST(Scheduler, ABlocksRepeatedMessageIsSummarisedOnceWithItsCountAndTimes) {
  // An invalid mode (2) from 2 ms to 4 ms: the block prints at every such hit.
  const auto r = run_model_text(edit_mode_source(front_end_model("1e-3")) + R"(
[model]
stop_time = 0.006
base_step = 1e-3
)");
  // The hits at 2, 3 and 4 ms lie within the pulse and the one at 5 ms after it, hence three.
  // Unlike a rejected parameter, a printed message does not stop the run, and it is collected in
  // the model, not in the run's result.
  EXPECT_EQ(r.model.messages->report(), "'front_end' (Arbolin): \"HR/WR Mode Error!\" 3 times, t = 0.002 to 0.004\n");
}

}  // namespace
