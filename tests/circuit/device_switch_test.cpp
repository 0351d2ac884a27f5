// The S and W switches: each turns over where its control crosses the
// hysteresis' edge (on above VT + VH, off below VT - VH), located by the
// transient's root finding to well under its step and marked as an event
// "s1: off → on"; ON starts one inside the hysteresis on; its model's
// errors name the line.
#include "netlist_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace capfront::testing;

// V1's triangle rises at 2 V/ms to 2 V and falls back; I1's at 2 mA/ms.
const char* const deck = R"(switches
V1 c 0 PWL(0 0 1m 2 2m 0)
V2 s 0 5
R1 s out 1k
S1 out 0 c 0 smod
.model smod SW (VT=1 VH=0.3 RON=10 ROFF=1meg)
I1 0 d PWL(0 0 1m 2m 2m 0)
Vm d 0 0
R2 s out2 1k
W1 out2 0 Vm wmod
.model wmod CSW (IT=1m IH=0.2m RON=1)
.tran 10u 2m
.end
)";

TEST(DeviceSwitches, TurnOverAtTheHysteresisEdgesAsEvents) {
  const auto r = run_text(deck);
  const auto& marks = r.result.results.at(0).table.marks;
  // S1: on at 1.3 V rising, off at 0.7 V falling; W1 at 1.2 mA and 0.8 mA.
  const std::pair<double, std::string> expected[] = {
      {0.6e-3, "w1: off → on"}, {0.65e-3, "s1: off → on"}, {1.6e-3, "w1: on → off"}, {1.65e-3, "s1: on → off"}};
  ASSERT_EQ(marks.size(), std::size(expected));
  for (std::size_t k = 0; k < marks.size(); ++k) {
    EXPECT_NEAR(marks[k].x, expected[k].first, 1e-12) << marks[k].label;
    EXPECT_EQ(marks[k].label, expected[k].second);
  }
  // Between the events each switch is the divider its mode makes: on 10 ohm
  // (S1) and 1 ohm (W1); off 1 Mohm and 1/gmin.
  const auto& t = r.result.results.at(0).table.x;
  const auto& out = r.signal(0, "v(out)").re;
  const auto& out2 = r.signal(0, "v(out2)").re;
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (t[k] > 0.66e-3 && t[k] < 1.64e-3) {
      EXPECT_NEAR(out[k], 5.0 * 10 / 1010, 1e-9) << t[k];
    }
    if (t[k] < 0.64e-3) {
      EXPECT_NEAR(out[k], 5.0 * 1e6 / (1e6 + 1e3), 1e-9) << t[k];
    }
    if (t[k] > 0.61e-3 && t[k] < 1.59e-3) {
      EXPECT_NEAR(out2[k], 5.0 * 1 / 1001, 1e-9) << t[k];
    }
    if (t[k] < 0.59e-3) {
      EXPECT_NEAR(out2[k], 5.0 * 1e12 / (1e12 + 1e3), 1e-9) << t[k];
    }
  }
}

TEST(DeviceSwitches, OnStartsOneInsideItsHysteresisOn) {
  // 1 V is inside 0.7 to 1.3 V: OFF (the default) keeps it off, ON on.
  for (const char* start : {"", "ON", "OFF"}) {
    SCOPED_TRACE(start);
    const auto r = run_text(std::string("t\nV1 c 0 1\nV2 s 0 5\nR1 s out 1k\nS1 out 0 c 0 smod ") + start +
                            "\n.model smod SW (VT=1 VH=0.3 RON=10 ROFF=1meg)\n.op\n.print op v(out)\n.end\n");
    const bool on = std::string(start) == "ON";
    EXPECT_NEAR(r.signal(0, "v(out)").re.at(0), on ? 5.0 * 10 / 1010 : 5.0 * 1e6 / (1e6 + 1e3), 1e-9);
  }
}

TEST(DeviceSwitches, ModelsAndLinesAreChecked) {
  const std::pair<const char*, const char*> faults[] = {
      {"S1 a 0 a 0 smod\n.model smod SW (RON=0)\n", "test.cir:4: .model smod: RON = 0 ohm is outside its range: above 0 ohm"},
      {"S1 a 0 a 0 smod\n.model smod SW (IT=1)\n", "test.cir:4: .model smod: a SW model has no parameter 'IT'"},
      {"S1 a 0 a 0 dmod\n.model dmod D\n", "test.cir:3: s1: model dmod is a D model, which a S line cannot use (a D line can)"},
      {"W1 a 0 Vnone wmod\n.model wmod CSW\n", "test.cir:3: w1 reads the current of vnone, which is no voltage source"},
      {"S1 a 0 a smod\n", "test.cir:3: s1: expected 'Sname n+ n- nc+ nc- model [on|off]'"},
  };
  for (const auto& [lines, message] : faults) {
    const auto error = build_error(std::string("t\nV1 a 0 1\n") + lines + ".op\n.end\n");
    EXPECT_NE(error.find(message), std::string::npos) << lines << "gave: " << error;
  }
}

}  // namespace
