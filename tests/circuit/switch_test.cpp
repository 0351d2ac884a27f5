// Fennick closing on a ramp: the event sits where the ramp crosses its
// Threshold, both levels are exact, both senses of Op_mode.
#include "circuit_fixture.h"

#include <cmath>
#include <numbers>

namespace {
using namespace capfront::testing;

constexpr double threshold = 0.3, r_load = 1e3, r_closed = 2.0, g_open = 1e-6;
// The ramp 0 -> 1 V over 1 ms crosses the threshold at t = 0.3 ms.
constexpr double crossing = 0.3e-3;

netlist switch_on_ramp(double op_mode) {
  return circuit_of({source('V', "vs", "in", "0", dc(1.0)), two_terminal('R', "rl", "in", "out", r_load),
                     source('V', "vc", "ctl", "0", pwl({0.0, 0.0, 1e-3, 1.0})),
                     component("s1", {"out", "0", "ctl", "0"}, "Fennick",
                               {{"Op_mode", op_mode}, {"R_closed", r_closed}, {"G_open", g_open},
                                {"Threshold", threshold}})});
}

// The divider's output with the switch open and closed.
constexpr double open_level = 1.0 / (1.0 + r_load * g_open);
constexpr double closed_level = r_closed / (r_load + r_closed);

TEST(Switch, ClosesWhereTheRampCrossesItsThreshold) {
  struct sense {
    double op_mode;
    double before, after;  // levels of v(out) either side of the crossing
  };
  for (const sense s : {sense{1.0, open_level, closed_level}, sense{0.0, closed_level, open_level}}) {
    const auto w = simulate(switch_on_ramp(s.op_mode), {.tstep = 1e-5, .tstop = 1e-3});
    EXPECT_EQ(w.stats.events, 1) << "Op_mode " << s.op_mode;
    std::vector<std::size_t> at_event;
    for (std::size_t r = 0; r + 1 < w.t.size(); ++r)
      if (w.t[r] == w.t[r + 1]) at_event.push_back(r);
    ASSERT_EQ(at_event.size(), 1u) << "Op_mode " << s.op_mode;
    const std::size_t e = at_event[0];
    EXPECT_NEAR(w.t[e], crossing, 1e-12);
    EXPECT_NEAR(w.at(e, "v(out)"), s.before, 1e-12);
    EXPECT_NEAR(w.at(e + 1, "v(out)"), s.after, 1e-12);
    for (std::size_t r = 0; r < w.t.size(); ++r) {
      const bool past = r > e;
      EXPECT_NEAR(w.at(r, "v(out)"), past ? s.after : s.before, 1e-12) << "t = " << w.t[r];
      EXPECT_NEAR(w.at(r, "s1.vt"), w.t[r] / 1e-3, 1e-12);
    }
  }
}

// The control reaches the threshold exactly at a corner of its PWL: going
// on past it, turning back from it, resting on it (the switch is open at the
// threshold itself) before going on, or coming down through it.
TEST(Switch, ControlReachingItsThresholdAtASourceCorner) {
  const double never = -1.0;
  const struct {
    const char* what;
    std::vector<double> control;
    double change_at, before, after;
  } cases[] = {
      {"on up through it", {0.0, 0.0, 0.3e-3, threshold, 1e-3, 1.0}, 0.3e-3, open_level, closed_level},
      {"back down from it", {0.0, 0.0, 0.3e-3, threshold, 1e-3, 0.0}, never, open_level, open_level},
      {"resting on it, then up", {0.0, 0.0, 0.3e-3, threshold, 0.6e-3, threshold, 1e-3, 1.0}, 0.6e-3, open_level,
       closed_level},
      {"down through it", {0.0, 1.0, 0.3e-3, threshold, 1e-3, 0.0}, 0.3e-3, closed_level, open_level},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto n = switch_on_ramp(1.0);
    n.elements[2].source = pwl(c.control);
    const auto w = simulate(n, {.tstep = 1e-5, .tstop = 1e-3});
    std::vector<double> changes;  // where v(out) goes from one level to the other at one time
    for (std::size_t r = 0; r + 1 < w.t.size(); ++r)
      if (w.t[r] == w.t[r + 1] && std::abs(w.at(r, "v(out)") - w.at(r + 1, "v(out)")) > 0.5) changes.push_back(w.t[r]);
    ASSERT_EQ(changes.size(), c.change_at == never ? 0u : 1u);
    for (std::size_t r = 0; r < w.t.size(); ++r) {
      const bool past = c.change_at != never && (w.t[r] > c.change_at || (w.t[r] == c.change_at && r > 0 && w.t[r - 1] == w.t[r]));
      EXPECT_NEAR(w.at(r, "v(out)"), past ? c.after : c.before, 1e-12) << "t = " << w.t[r];
    }
    if (!changes.empty()) {
      EXPECT_NEAR(changes[0], c.change_at, 1e-12);
    }
  }
}

TEST(Switch, ChopsAnRcNodeAtEachEdgeOfAPulse) {
  // A 10 kHz square wave opens and closes the switch across the capacitor of
  // an RC (tau = 10 us): twenty events in 1 ms, each a discharge to R_closed.
  source_spec square{.transient = {waveform_kind::pulse, {0.0, 1.0, 0.0, 1e-7, 1e-7, 5e-5 - 1e-7, 1e-4}}};
  auto n = circuit_of({source('V', "vs", "in", "0", dc(1.0)), two_terminal('R', "r1", "in", "out", 1e3),
                       two_terminal('C', "c1", "out", "0", 10e-9), source('V', "vc", "ctl", "0", square),
                       component("s1", {"out", "0", "ctl", "0"}, "Fennick",
                                 {{"Op_mode", 1}, {"R_closed", 1.0}, {"G_open", 1e-9}, {"Threshold", 0.5}})});
  n.options.reltol = 1e-6;
  const auto w = simulate(n, {.tstep = 1e-6, .tstop = 1e-3});
  EXPECT_EQ(w.stats.events, 20);
  // Just before each closing the node has charged for 50 us from the closed level.
  const double low = 1.0 / 1001.0, tau = 1e3 * 10e-9 * (1.0 / (1.0 + 1e3 * 1e-9));
  const double high = 1.0 / (1.0 + 1e-6) + (low - 1.0 / (1.0 + 1e-6)) * std::exp(-(5e-5 - 1e-7) / tau);
  int closings = 0;
  for (std::size_t r = 0; r + 1 < w.t.size(); ++r)
    if (w.t[r] == w.t[r + 1] && w.t[r] > 1e-4 && std::fmod(w.t[r], 1e-4) < 1e-6) {
      EXPECT_NEAR(w.at(r, "v(out)"), high, 1e-4) << "t = " << w.t[r];
      ++closings;
    }
  EXPECT_EQ(closings, 9);
}

TEST(Switch, FollowsASineControlToEachCrossing) {
  // Control cos(wt) against 0.2: crossings at wt = acos(0.2) + 2 pi k and
  // 2 pi (k + 1) - acos(0.2), each found once, on the control's own time.
  constexpr double f = 100e3, w = 2.0 * std::numbers::pi * f;
  auto n = circuit_of({source('V', "v1", "a", "0", sine(0.0, 1.0, f)), two_terminal('R', "r1", "a", "b", 1e3),
                       two_terminal('C', "c1", "b", "0", 1e-9), source('V', "vc", "c", "0", sine(0.0, 1.0, f, 90.0)),
                       component("s1", {"b", "0", "c", "0"}, "Fennick",
                                 {{"Op_mode", 1}, {"R_closed", 10.0}, {"G_open", 1e-9}, {"Threshold", 0.2}})});
  const auto w_ = simulate(n, {.tstep = 1e-7, .tstop = 2e-5});
  std::vector<double> expected;
  for (int k = 0; k < 2; ++k) {
    expected.push_back((std::acos(0.2) + 2.0 * std::numbers::pi * k) / w);
    expected.push_back((2.0 * std::numbers::pi * (k + 1) - std::acos(0.2)) / w);
  }
  std::vector<double> events;
  for (std::size_t r = 0; r + 1 < w_.t.size(); ++r)
    if (w_.t[r] == w_.t[r + 1]) events.push_back(w_.t[r]);
  ASSERT_EQ(events.size(), expected.size());
  EXPECT_EQ(w_.stats.events, 4);
  for (std::size_t k = 0; k < events.size(); ++k) EXPECT_NEAR(events[k], expected[k], 1e-12) << "crossing " << k;
}

TEST(Switch, ThatKeepsTurningItselfOverIsAnErrorNamingIt) {
  // S1 reads the voltage across itself: closing drops it below the
  // threshold, which opens it again, at one instant without end.
  auto n = circuit_of({source('V', "vs", "in", "0", pwl({0.0, 0.0, 1e-3, 1.0})), two_terminal('R', "rl", "in", "out", 1e3),
                       component("s1", {"out", "0", "out", "0"}, "Fennick",
                                 {{"Op_mode", 1}, {"R_closed", 1.0}, {"G_open", 1e-9}, {"Threshold", 0.5}})});
  try {
    simulate(n, {.tstep = 1e-5, .tstop = 1e-3});
    ADD_FAILURE() << "no error";
  } catch (const solver_error& e) {
    EXPECT_NE(std::string(e.what()).find("s1 switched more than 10 times at t = 0.0005"), std::string::npos) << e.what();
  }
}

}  // namespace
