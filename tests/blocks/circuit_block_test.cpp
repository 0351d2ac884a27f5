// Circuit netlists as blocks of a diagram, against closed forms: a divider
// at every instant, an RC's step response within the engine's tolerance,
// feed-through as the circuit implies it, and the faults a user meets.
#include "circuit.h"
#include "circuit_block.h"
#include "diagram_fixture.h"
#include "simulation.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

using namespace capfront::test;

// Writes a netlist beside the test's model file, named after the test.
std::string write_netlist(const std::string& text) {
  const auto model = write_model("");
  const auto file = model.parent_path() / (model.stem().string() + ".cir");
  std::ofstream(file) << text;
  return file.filename().string();
}

// The circuit block 'net' of the tests: `netlist` at 0.1 ms (or at
// `sample_time`), its input u driving vin, with `outputs` (the inside of the
// TOML table) and `more` keys.
std::string net_block(const std::string& netlist, const std::string& outputs, const std::string& more = "",
                      const std::string& sample_time = "1e-4") {
  return fmt::format("[blocks.net]\nnetlist = \"{}\"\nsample_time = {}\ninputs = {{ u = \"vin\" }}\n"
                     "outputs = {{ {} }}\n{}\n", netlist, sample_time, outputs, more);
}

const char* divider = R"(divider
vin in 0 EXTERNAL
r1 in out 1k
r2 out 0 3k
)";

// What the circuit block `name` of a diagram that has run tells of itself.
const capfront::blocks::circuit_block_facts& facts_of(const diagram_run& d, const std::string& name) {
  for (const auto& b : d.model.nodes)
    if (const auto* facts = capfront::blocks::circuit_facts(*b); facts && b->name() == name) return *facts;
  throw std::out_of_range("no circuit block " + name);
}

// A model of `stop` seconds in which a step from 0 to 2 at 0.3 ms, sampled
// at `sample_time`, drives the circuit block `net`, logging `signals`.
std::string step_model(const std::string& stop, const std::string& sample_time, const std::string& net,
                       const std::string& signals) {
  return fmt::format("connections = [\"u.out -> net.u\"]\n[model]\nstop_time = {}\n[blocks.u]\ntype = \"step\"\n"
                     "time = 3e-4\nafter = 2\nsample_time = {}\n{}[log]\nsignals = [{}]\n",
                     stop, sample_time, net, signals);
}

const char* rc = R"(rc
vin in 0 external
r1 in c 1k
c1 c 0 1u
)";

// A model of `stop` seconds in which the expression source u (at 0.1 ms)
// drives the circuit block `net`, logging `signals` (a TOML array's inside).
std::string driven_model(const std::string& expression, const std::string& stop, const std::string& net,
                         const std::string& signals) {
  return fmt::format("connections = [\"u.out -> net.u\"]\n[model]\nstop_time = {}\n[blocks.u]\ntype = \"expression\"\n"
                     "expression = \"{}\"\nsample_time = 1e-4\n{}[log]\nsignals = [{}]\n",
                     stop, expression, net, signals);
}

TEST(CircuitBlock, DividerGivesTheDividedInputAtEveryInstant) {
  const auto r = run_model_text(driven_model(
      "sin(2 * pi * 1e3 * t) + 0.25", "2e-3",
      net_block(write_netlist(divider), R"o(out = "v(out)", across_r1 = "v(in,out)", supply = "i(vin)")o"),
      R"o("u.out", "net.out", "net.across_r1", "net.supply")o"));
  const auto& u = r.signal("u.out").re;
  ASSERT_EQ(u.size(), 21u);
  for (size_t k = 0; k < u.size(); ++k) {
    const double scale = 1e-12 * (1.0 + std::abs(u[k]));
    EXPECT_NEAR(r.signal("net.out").re[k], 0.75 * u[k], scale) << "instant " << k;
    EXPECT_NEAR(r.signal("net.across_r1").re[k], 0.25 * u[k], scale) << "instant " << k;
    // SPICE's sign: the current flows into the source's + node.
    EXPECT_NEAR(r.signal("net.supply").re[k], -u[k] / 4e3, 1e-3 * scale) << "instant " << k;
  }
}

// A .param the block's table sets is the one every expression of the
// netlist uses: r2 = {2 * rl} with rl = 500 makes the divider 1/2, not 2/3.
TEST(CircuitBlock, ParametersReplaceTheNetlistsOwn) {
  const std::string netlist = write_netlist("t\n.param rl = 1k\nvin in 0 external\nr1 in out 1k\nr2 out 0 {2 * rl}\n");
  for (const auto& [parameters, ratio] : {std::pair{"", 2.0 / 3.0}, std::pair{"parameters = { RL = 500 }", 0.5}}) {
    const auto r = run_model_text(fmt::format(R"toml(
connections = ["u.out -> net.u"]
[model]
stop_time = 1e-3
[blocks.u]
type = "constant"
value = 3
{}[log]
signals = ["net.out"]
)toml", net_block(netlist, R"o(out = "v(out)")o", parameters)));
    for (double v : r.signal("net.out").re) EXPECT_NEAR(v, 3.0 * ratio, 1e-12) << parameters;
  }
}

TEST(CircuitBlock, RcFollowsTheStepOfItsDriver) {
  // A step from 0 to 2 at 0.3 ms into R = 1k, C = 1u (RC = 1 ms): the
  // capacitor holds 0 up to the step, then 2 (1 - e^(-(t - 0.3 ms)/RC)).
  const auto r = run_model_text(step_model("5e-3", "1e-4", net_block(write_netlist(rc), R"o(vc = "v(c)", ir = "i(vin)")o"),
                                           R"o("net.vc", "net.ir")o"));
  const auto& t = r.result.table.x;
  const auto& vc = r.signal("net.vc").re;
  const auto& ir = r.signal("net.ir").re;
  ASSERT_EQ(t.size(), 51u);
  for (size_t k = 0; k < t.size(); ++k) {
    const double tau = t[k] - 3e-4;
    const double want = tau < -1e-12 ? 0.0 : 2.0 * (1.0 - std::exp(-tau / 1e-3));
    // netsim's reltol 1e-3 reads as SPICE's: errors of a few 1e-6 V here.
    EXPECT_NEAR(vc[k], want, 1e-5) << "t = " << t[k];
    // The current jumps with the step, at its instant: (u - vc) / R.
    const double u = tau < -1e-12 ? 0.0 : 2.0;
    EXPECT_NEAR(-ir[k], (u - want) / 1e3, 2e-7) << "t = " << t[k];
  }
}

}  // namespace

namespace {

// The RC's input is a step less its own capacitor voltage, through a sum:
// the loop closes through the capacitor, which the input cannot move at an
// instant, so it runs. With the input held between instants the capacitor
// follows the exact zero-order-hold recursion
//   vc[n+1] = a vc[n] + (1 - a) (s - vc[n]),  a = e^(-h/RC).
// With hold = "linear" the source follows, over each interval, the line
// through the input's last two instants (flat over the first). On such a
// segment u0 + s·t the RC's capacitor goes, over h, exactly to
//   vc(h) = u0 + s (h - RC) + (vc0 - u0 + s RC) e^(-h/RC);
// with the default hold, s = 0 throughout.
TEST(CircuitBlock, InputsHeldOrCarriedOnLinearlyBetweenInstants) {
  for (const bool linear : {false, true}) {
    const auto r = run_model_text(
        driven_model("sin(2 * pi * 500 * t) + 0.3", "3e-3",
                     net_block(write_netlist(rc), R"o(vc = "v(c)")o", linear ? "hold = \"linear\"" : ""),
                     R"o("u.out", "net.vc")o"));
    const auto& u = r.signal("u.out").re;
    const auto& vc = r.signal("net.vc").re;
    ASSERT_EQ(vc.size(), 31u);
    const double h = 1e-4, tau = 1e-3, e = std::exp(-h / tau);
    // Its operating point sees the driver's output at t = 0.
    double want = u[0];
    for (size_t n = 0; n < vc.size(); ++n) {
      // Restarted at every instant, as in the loop below: errors of a few 1e-5 V.
      EXPECT_NEAR(vc[n], want, 3e-5) << (linear ? "linear" : "zero") << ", instant " << n;
      const double s = linear && n > 0 ? (u[n] - u[n - 1]) / h : 0.0;
      want = u[n] + s * (h - tau) + (want - u[n] + s * tau) * e;
    }
  }
}

// A Fennick switch that its own capacitor's voltage closes, the capacitor
// starting from 0 (uic) under a constant 1 V: the crossing of 0.5 V falls
// inside an interval, at tc = RC ln 2 = 0.693 ms, and is located there, as
// netsim run of the same netlist locates it, to 1e-12 s (at reltol 1e-7;
// the open switch's 1e-15 S moves it by less than 1e-15 s). Before it
// vc = 1 - e^(-t/RC); after it the switch (1 ohm) puts R2 = 1k across C:
//   vc = v8 + (0.5 - v8) e^(-(t - tc)/tau'), v8 = 1001/2001, tau' = (1k || 1001) C.
std::string self_switched_rc(const char* source) {
  return fmt::format("t\nvin in 0 {}\nr1 in c 1k\nc1 c 0 1u\n"
                     "n1 c sw c 0 Fennick Op_mode=1 R_closed=1 G_open=1e-15 Threshold=0.5\n"
                     "r2 sw 0 1k\n.ic v(c)=0\n.options reltol=1e-7\n.tran 1e-4 2e-3 uic\n", source);
}

TEST(CircuitBlock, ASwitchCrossingInsideAnIntervalIsLocated) {
  const std::string netlist = write_netlist(self_switched_rc("external"));
  const auto r = run_model_text(driven_model("1", "2e-3", net_block(netlist, R"o(vc = "v(c)")o"), R"o("net.vc")o"));
  const auto& t = r.result.table.x;
  const auto& vc = r.signal("net.vc").re;
  ASSERT_EQ(vc.size(), 21u);
  const double tc = 1e-3 * std::log(2.0), v8 = 1001.0 / 2001.0, tau = 1e3 * 1001.0 / 2001.0 * 1e-6;
  for (size_t n = 0; n < vc.size(); ++n) {
    const double want = t[n] < tc ? 1.0 - std::exp(-t[n] / 1e-3) : v8 + (0.5 - v8) * std::exp(-(t[n] - tc) / tau);
    EXPECT_NEAR(vc[n], want, 1e-7) << "t = " << t[n];
  }
  const auto& facts = facts_of(r, "net");
  EXPECT_EQ(facts.counts.events, 1);
  ASSERT_EQ(facts.events.size(), 1u);
  EXPECT_NEAR(facts.events[0].t, tc, 1e-12);

  // netsim, the source a constant 1 V: the two rows of the event at tc.
  namespace ckt = capfront::circuit;
  const auto n = ckt::parse_netlist(self_switched_rc("1"), "alone.cir");
  const auto c = ckt::elaborate(n, build_plugin_folders);
  const auto ran = ckt::simulate(n, *c, {});
  const auto& rows = ran.results.at(0).table.x;
  const auto event = std::adjacent_find(rows.begin(), rows.end());
  ASSERT_NE(event, rows.end());
  EXPECT_NEAR(*event, tc, 1e-12);
}

// The RC's operating point sees its driver's 1 V at t = 0, though the RC,
// feeding nothing through, could run before the driver (the blocks sort
// net, u): the capacitor holds 1 V from the first instant on, with nothing
// to charge. So does the second of two RCs in a chain u -> pre -> net,
// whose driver is itself a circuit that must first see u.
TEST(CircuitBlock, OperatingPointSeesTheDriversFirstOutput) {
  const std::string netlist = write_netlist(rc), net = net_block(netlist, R"o(vc = "v(c)")o");
  const std::string chain = fmt::format(R"toml(
connections = ["u.out -> pre.u", "pre.vc -> net.u"]
[model]
stop_time = 1e-3
[blocks.u]
type = "constant"
value = 1
sample_time = 1e-4
[blocks.pre]
netlist = "{}"
sample_time = 1e-4
inputs = {{ u = "vin" }}
outputs = {{ vc = "v(c)" }}
{}[log]
signals = ["net.vc"]
)toml", netlist, net);
  for (const std::string& model : {driven_model("1", "1e-3", net, R"o("net.vc")o"), chain}) {
    const auto r = run_model_text(model);
    const auto& vc = r.signal("net.vc").re;
    ASSERT_EQ(vc.size(), 11u);
    for (size_t n = 0; n < vc.size(); ++n) EXPECT_NEAR(vc[n], 1.0, 1e-12) << "instant " << n << "\n" << model;
  }
}

// A sample time with an offset: the circuit starts at t = 0 and meets the
// diagram at 50 us + k 100 us, its input a step to 2 V at 300 us sampled at
// the same instants (first seen at 350 us). Its own pulse, 0 to 1 V at t = 0
// (in 1 ns), charges C from t = 0, not from the first instant:
//   vc = 1 - e^(-t/RC) + 2 (1 - e^(-(t - 350 us)/RC)) after 350 us.
TEST(CircuitBlock, AnOffsetMeetsTheDiagramLaterThanTheCircuitStarts) {
  const std::string netlist =
      write_netlist("t\nvin in m external\nvs m 0 pulse(0 1 0 1n 1n 1 2)\nr1 in c 1k\nc1 c 0 1u\n");
  const std::string offset = "[1e-4, 5e-5]";
  const auto r =
      run_model_text(step_model("1e-3", offset, net_block(netlist, R"o(vc = "v(c)")o", "", offset), R"o("net.vc")o"));
  const auto& t = r.result.table.x;
  const auto& vc = r.signal("net.vc").re;
  ASSERT_EQ(vc.size(), 10u);
  for (size_t n = 0; n < vc.size(); ++n) {
    EXPECT_NEAR(t[n], 5e-5 + double(n) * 1e-4, 1e-15);
    const double after = t[n] - 3.5e-4;
    const double want = 1.0 - std::exp(-t[n] / 1e-3) + (after < -1e-12 ? 0.0 : 2.0 * (1.0 - std::exp(-after / 1e-3)));
    EXPECT_NEAR(vc[n], want, 1e-5) << "t = " << t[n];
  }
}

// Under the netlist's .tran uic the circuit starts from its .ic, not from
// the operating point: with the input at 0 the capacitor discharges from 1 V
// as e^(-t/RC).
TEST(CircuitBlock, UicStartsTheCircuitFromItsIc) {
  const std::string netlist = write_netlist(std::string(rc) + ".ic v(c)=1\n.tran 1u 1m uic\n");
  const auto r = run_model_text(driven_model("0", "3e-3", net_block(netlist, R"o(vc = "v(c)")o"), R"o("net.vc")o"));
  const auto& t = r.result.table.x;
  const auto& vc = r.signal("net.vc").re;
  ASSERT_EQ(vc.size(), 31u);
  for (size_t n = 0; n < vc.size(); ++n) EXPECT_NEAR(vc[n], std::exp(-t[n] / 1e-3), 1e-5) << "t = " << t[n];
}

TEST(CircuitBlock, LoopThroughACapacitorRuns) {
  const auto r = run_model_text(fmt::format(R"toml(
connections = ["s.out -> e.in1", "net.vc -> e.in2", "e.out -> net.u"]
[model]
stop_time = 3e-3
[blocks.s]
type = "constant"
value = 1
sample_time = 1e-4
[blocks.e]
type = "sum"
signs = "+-"
{}[log]
signals = ["net.vc", "e.out"]
)toml", net_block(write_netlist(rc), R"o(vc = "v(c)")o")));
  const auto& vc = r.signal("net.vc").re;
  const auto& u = r.signal("e.out").re;
  ASSERT_EQ(vc.size(), 31u);
  const double a = std::exp(-1e-4 / 1e-3);
  // The loop closes through the operating point at t = 0, so the circuit
  // runs before the sum there: its start is the operating point of the
  // input before the sum's first hit (0), vc(0) = 0, which the sum sees and
  // gives 1; that 1 drives the first interval. Every row, the first too,
  // holds the sum's equation, and the loop pulls the capacitor to 1/2 by the
  // exact zero-order-hold recursion.
  double want = 0.0;
  for (size_t k = 0; k < vc.size(); ++k) {
    // A restart at every instant: each interval starts the integrator at
    // first order again, errors of a few 1e-5 V in all, well inside reltol 1e-3.
    EXPECT_NEAR(vc[k], want, 3e-5) << "instant " << k;
    EXPECT_NEAR(u[k], 1.0 - vc[k], 1e-15) << "instant " << k;
    want = a * want + (1.0 - a) * (1.0 - want);
  }
}

TEST(CircuitBlock, LoopThroughADividerIsAlgebraic) {
  const std::string message = model_error(fmt::format(R"toml(
connections = ["s.out -> e.in1", "net.out -> e.in2", "e.out -> net.u"]
[model]
stop_time = 1e-3
[blocks.s]
type = "constant"
value = 1
[blocks.e]
type = "sum"
signs = "+-"
{})toml", net_block(write_netlist(divider), R"o(out = "v(out)")o")));
  EXPECT_NE(message.find("algebraic loop"), std::string::npos) << message;
  EXPECT_NE(message.find("net -> e -> net"), std::string::npos) << message;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The B source's square root has no value once its input goes below -1:
// the circuit fails at the step (0.3 ms), a block's run-time error, and the
// rows logged up to the last complete instant are written.
TEST(CircuitBlock, ASolverFailureStopsTheRunAtTheBlockAndTime) {
  capfront::test_support::scratch_folder folder;
  std::ofstream(folder.path / "root.cir") << "root\nvin in 0 external\nr0 in 0 1k\nb1 out 0 v=sqrt(v(in)+1)\n"
                                             "r1 out c 1k\nc1 c 0 1u\n";
  std::ofstream(folder.path / "root.toml") << R"toml(
connections = ["u.out -> net.u"]
[model]
stop_time = 1e-3
csv = "root.csv"
[blocks.u]
type = "step"
time = 3e-4
after = -2
sample_time = 1e-4
[blocks.net]
netlist = "root.cir"
sample_time = 1e-4
inputs = { u = "vin" }
outputs = { vc = "v(c)" }
[log]
signals = ["net.vc"]
)toml";
  const auto r = capfront::test_support::run_tool(fmt::format("'{}' run '{}'", SFUN_PROGRAM, (folder.path / "root.toml").string()));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("at t = 0.0003"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 'net' (circuit): "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("b1"), std::string::npos) << r.err;  // the engine's message names the element
  std::ifstream csv(folder.path / "root.csv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 4u);  // the header and t = 0, 0.1 ms, 0.2 ms
}

// What a user gets wrong in the block's table, each at its place.
TEST(CircuitBlock, FaultsOfTheTableAreNamed) {
  const std::string netlist = write_netlist("t\nvin in 0 external\nvfix f 0 1\nr1 in out 1k\nr2 out f 1k\n.param rl = 1k\n");
  const auto model = [&](const std::string& block) {
    return fmt::format("[model]\nstop_time = 1e-3\n[blocks.net]\nnetlist = \"{}\"\nsample_time = 1e-4\n{}\n", netlist,
                       block);
  };
  const struct {
    std::string block, message;
  } cases[] = {
      {"inputs = { u = \"vfix\" }\noutputs = { o = \"v(out)\" }", "source vfix is not EXTERNAL"},
      {"inputs = { u = \"vnone\" }\noutputs = { o = \"v(out)\" }", "the netlist has no V or I source vnone"},
      {"inputs = { u = \"vin\", w = \"vin\" }\noutputs = { o = \"v(out)\" }", "two inputs drive vin"},
      {"outputs = { o = \"v(nowhere)\" }", "no node nowhere"},
      {"outputs = { o = \"w(out)\" }", "'w(out)' is no output"},
      {"outputs = { o = \"i(r1)\" }", "r1 is no voltage source, inductor or E source"},
      {"", "needs 'outputs'"},
      {"outputs = { o = \"v(out)\" }\nparameters = { rx = 2 }", "the netlist has no .param, element or component parameter rx"},
      {"outputs = { o = \"v(out)\" }\nplugin = \"x\"", "takes no 'plugin' or 'type'"},
      {"outputs = { o = \"v(out)\" }\nhold = \"cubic\"", "'hold' is \"zero\""},
  };
  for (const auto& c : cases) {
    const std::string message = model_error(model(c.block));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.block << "\n" << message;
    EXPECT_EQ(message.find(":0:"), std::string::npos) << "an output of the table has no line: " << message;
  }
  EXPECT_NE(model_error("[model]\nstop_time = 1\n[blocks.net]\nnetlist = \"none.cir\"\nsample_time = 1e-4\n"
                        "outputs = { o = \"v(a)\" }\n").find("none.cir"),
            std::string::npos);
  const std::string no_period = model_error(model("outputs = { o = \"v(out)\" }").replace(
      model("").find("sample_time"), std::string("sample_time = 1e-4").size(), "sample_time = 0"));
  EXPECT_NE(no_period.find("needs a 'sample_time' of a positive"), std::string::npos) << no_period;
}

}  // namespace

namespace {

// The summary names the first five events, each in its own time scale,
// then how many more there are.
TEST(CircuitBlock, SummaryNamesTheFirstFiveEvents) {
  capfront::blocks::circuit_block_facts facts;
  EXPECT_EQ(capfront::blocks::switching_events(facts), "no switching events");
  for (double t : {693.147e-6, 1e-3, 1.5e-3, 2e-3, 2.5e-3, 3e-3, 3.5e-3})
    facts.events.push_back({t, facts.events.size() % 2 ? "n1 closed → open" : "n1 open → closed"});
  facts.events[2].changes = "n1 open → closed, x1.n2 closed → open";
  EXPECT_EQ(capfront::blocks::switching_events(facts),
            "switching events: n1 open → closed at 693.147 µs, n1 closed → open at 1 ms, "
            "n1 open → closed, x1.n2 closed → open at 1.5 ms, n1 closed → open at 2 ms, "
            "n1 open → closed at 2.5 ms and 2 more");
}

// sfun check names what the circuit block is made of and whether it feeds
// through; sfun run's summary gives the circuit's own integration counts
// and its switching events: which switch turned over, how, and when.
TEST(CircuitBlock, CheckAndRunSummaryDescribeTheCircuit) {
  capfront::test_support::scratch_folder folder;
  std::ofstream(folder.path / "rc.cir") << rc;
  std::ofstream(folder.path / "divider.cir") << divider;
  std::ofstream(folder.path / "switched.cir") << self_switched_rc("external");
  const struct {
    std::string netlist, outputs, says, events;
  } cases[] = {
      {"rc.cir", R"o(vc = "v(c)")o", "circuit: 3 unknowns; inputs u = vin; outputs vc = v(c); no feed-through",
       " rejected, no switching events\n"},
      {"divider.cir", R"o(o = "v(out)", s = "i(vin)")o",
       "circuit: 3 unknowns; inputs u = vin; outputs o = v(out), s = i(vin); feed-through from its inputs to its outputs",
       " rejected, no switching events\n"},
      // the step to 1 V at 0.3 ms closes the switch at 0.3 ms + RC ln 2
      {"switched.cir", R"o(vc = "v(c)")o", "outputs vc = v(c); no feed-through",
       " rejected, switching events: n1 open → closed at 993.147 µs\n"},
  };
  for (const auto& c : cases) {
    const fs::path model = folder.path / "m.toml";
    std::ofstream(model) << "connections = [\"u.out -> net.u\"]\n[model]\nstop_time = 1e-3\n[blocks.u]\ntype = \"step\"\n"
                            "time = 3e-4\nsample_time = 1e-4\n"
                         << net_block(c.netlist, c.outputs);
    const auto checked = capfront::test_support::run_tool(fmt::format("'{}' check '{}'", SFUN_PROGRAM, model.string()));
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find(c.says), std::string::npos) << checked.out;
    const auto run = capfront::test_support::run_tool(fmt::format("'{}' run '{}'", SFUN_PROGRAM, model.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    const auto at = run.err.find("sfun run: circuit 'net' (circuit): ");
    ASSERT_NE(at, std::string::npos) << run.err;
    // The RC integrates between its instants; the divider has nothing to
    // integrate but the engine still steps from stop to stop.
    const long steps = std::stol(run.err.substr(at + std::string("sfun run: circuit 'net' (circuit): ").size()));
    EXPECT_GE(steps, 10) << run.err;
    EXPECT_NE(run.err.find(c.events, at), std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

std::string file_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The table of runs of `model` under `options`, checked to be the same for
// one thread and eight.
std::string table_for_any_jobs(const fs::path& model, const std::string& options) {
  std::string tables[2];
  for (int k = 0; k < 2; ++k) {
    const fs::path table = model.parent_path() / fmt::format("table{}.csv", k);
    const auto r = capfront::test_support::run_tool(fmt::format("'{}' run '{}' {} --quiet --jobs {} --table '{}'",
                                                                SFUN_PROGRAM, model.string(), options, k == 0 ? 1 : 8,
                                                                table.string()));
    EXPECT_EQ(r.status, 0) << r.err;
    tables[k] = file_text(table);
  }
  EXPECT_EQ(tables[0], tables[1]);
  return tables[0];
}

// A Monte Carlo over the RC's .param r: every run's last capacitor voltage
// is 2 (1 - e^(-1.7 ms / (r C))), and the table is the same byte for byte
// for one thread and eight.
TEST(CircuitBlock, MonteCarloOverANetlistParameterIsTheSameForAnyJobs) {
  capfront::test_support::scratch_folder folder;
  for (const char* name : {"mc.toml", "rcp.cir"}) fs::copy_file(fs::path(TESTS_DIR) / "circuit_mc" / name, folder.path / name);
  std::istringstream rows(table_for_any_jobs(folder.path / "mc.toml", "--mc 24"));
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "run,net.r,last,failure");
  int runs = 0;
  double lowest = 1e300, highest = 0.0;
  while (std::getline(rows, line)) {
    double resistance = 0.0, last = 0.0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%*d,%lf,%lf,", &resistance, &last), 2) << line;
    EXPECT_NEAR(last, 2.0 * (1.0 - std::exp(-1.7e-3 / (resistance * 1e-6))), 1e-5) << line;
    lowest = std::min(lowest, resistance), highest = std::max(highest, resistance);
    ++runs;
  }
  EXPECT_EQ(runs, 24);
  EXPECT_GT(highest - lowest, 100.0);  // the draws did spread the resistance
  EXPECT_GE(lowest, 800.0 - 1e-9);
  EXPECT_LE(highest, 1200.0 + 1e-9);
}

}  // namespace

namespace {

// examples/bridge_in_the_loop: the diagram's bridge output against netsim
// running the same circuit with the diagram's sources as waveforms, and the
// lock-in's figures against the closed forms of its low-pass.
TEST(CircuitBlock, BridgeInTheLoopExampleMatchesNetsimAndItsReadme) {
  const fs::path folder = fs::path(EXAMPLES_DIR) / "bridge_in_the_loop";
  diagram_run d;
  d.model = capfront::blocks::read_model(folder / "bridge.toml", build_plugin_folders);
  d.schedule = capfront::blocks::plan_schedule(d.model);
  d.result = capfront::blocks::run_diagram(d.model, d.schedule);
  const auto& out = d.signal("bridge.out").re;
  const auto& lockin = d.signal("lowpass.out").re;
  ASSERT_EQ(out.size(), 30001u);
  // The switch instants: each switch turns over where its control steps.
  const auto& events = facts_of(d, "bridge").events;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NEAR(events[0].t, 1e-3, 1e-15);
  EXPECT_NEAR(events[1].t, 2e-3, 1e-15);
  EXPECT_EQ(events[0].changes, "n3 open → closed");
  EXPECT_EQ(events[1].changes, "n2 open → closed");

  namespace ckt = capfront::circuit;
  const auto netlist = ckt::read_netlist(folder / "bridge_netsim.cir");
  auto c = ckt::elaborate(netlist, build_plugin_folders);
  const auto ran = ckt::simulate(netlist, *c, {});
  const auto& rows = ran.results.at(0).table;
  // netsim writes two rows at each switching event: take the last row of
  // each instant of the 100 ns grid.
  std::vector<double> reference(out.size(), std::nan(""));
  for (size_t k = 0; k < rows.rows(); ++k) reference.at(size_t(std::lround(rows.x[k] / 1e-7))) = rows.signals[0].re[k];
  for (size_t n = 0; n < out.size(); ++n) {
    // Just after a step the two settle the switched capacitor's charge
    // each in its own way for a few instants.
    if ((n >= 10000 && n < 10006) || (n >= 20000 && n < 20006)) continue;
    EXPECT_NEAR(out[n], reference[n], 1e-6) << "instant " << n;
  }

  // The lock-in: the product with -2 cos(2 pi 100k t), then
  // y[n] = 0.999 y[n-1] + 0.001 x[n]. Over the carrier period before each
  // step (and the end) its mean is the in-phase amplitude of the bridge
  // output, which netsim's rows give as the mean of v(out) (-2 cos).
  const auto period_mean = [](const std::vector<double>& v, size_t end, const auto& weight) {
    double sum = 0.0;
    for (size_t n = end - 100; n < end; ++n) sum += v[n] * weight(n);
    return sum / 100.0;
  };
  const auto one = [](size_t) { return 1.0; };
  const auto reference_phase = [](size_t n) { return -2.0 * std::cos(2.0 * std::numbers::pi * 1e5 * double(n) * 1e-7); };
  const double readme[] = {0.11082, 0.22162, 0.07389};  // the README's figures
  const size_t ends[] = {10000, 20000, 30001};
  for (int k = 0; k < 3; ++k) {
    const double in_phase = period_mean(reference, ends[k], reference_phase);
    const double demodulated = period_mean(lockin, ends[k], one);
    EXPECT_NEAR(demodulated, in_phase, 1e-4 * in_phase) << "segment " << k;
    EXPECT_NEAR(demodulated, readme[k], 1e-5) << "segment " << k;
  }
  // Settling of the period mean to within 1 % of each change: the pole's
  // a^n = 0.01, n = ln 0.01 / ln 0.999 instants of 100 ns (460.3 us),
  // the README's 460 us.
  const double settle = std::log(0.01) / std::log(0.999) * 1e-7;
  for (size_t start : {size_t(10000), size_t(20000)}) {
    const double from = period_mean(lockin, start, one), to = period_mean(lockin, start + 10000 > 30001 ? 30001 : start + 10000, one);
    size_t n = start + 100;
    while (std::abs(period_mean(lockin, n, one) - to) > 0.01 * std::abs(to - from)) ++n;
    EXPECT_NEAR(double(n - 50 - start) * 1e-7, settle, 2e-6) << "step at " << double(start) * 1e-7;
    EXPECT_NEAR(settle, 460e-6, 0.5e-6);
  }
}

}  // namespace

namespace {

// The netlist's own .tol cards spread its elements in a Monte Carlo of the
// model, named block.element; a [tolerance] of the same name in the model
// takes the card's place. Each run's last voltage is the closed form of its
// own drawn r and c.
TEST(CircuitBlock, NetlistTolerancesJoinTheModelsMonteCarlo) {
  capfront::test_support::scratch_folder folder;
  std::ofstream(folder.path / "rc.cir") << "rc\nvin in 0 external\nr1 in c 1k\nc1 c 0 1u\n.tol r1 tol=20%\n"
                                           ".tol c1 gauss(5%, 3)\n";
  for (const std::string model_tolerance : {"", "[tolerance]\n\"net.r1\" = \"tol=1%\"\n"}) {
    const fs::path model = folder.path / "mc.toml";
    std::ofstream(model) << "connections = [\"u.out -> net.u\"]\n[model]\nstop_time = 2e-3\n[blocks.u]\ntype = \"step\"\n"
                            "time = 3e-4\nafter = 2\nsample_time = 1e-4\n"
                         << net_block("rc.cir", R"o(vc = "v(c)")o")
                         << "[log]\nsignals = [\"net.vc\"]\n[measure]\nlast = \"MAX net.vc\"\n" << model_tolerance;
    const fs::path table = folder.path / "table.csv";
    const auto r = capfront::test_support::run_tool(
        fmt::format("'{}' run '{}' --mc 20 --quiet --table '{}'", SFUN_PROGRAM, model.string(), table.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream rows(file_text(table));
    std::string line;
    std::getline(rows, line);
    EXPECT_EQ(line, "run,net.r1,net.c1,last,failure");
    const double spread = model_tolerance.empty() ? 0.2 : 0.01;
    double widest = 0.0;
    while (std::getline(rows, line)) {
      double resistance = 0.0, capacitance = 0.0, last = 0.0;
      ASSERT_EQ(std::sscanf(line.c_str(), "%*d,%lf,%lf,%lf,", &resistance, &capacitance, &last), 3) << line;
      EXPECT_NEAR(last, 2.0 * (1.0 - std::exp(-1.7e-3 / (resistance * capacitance))), 1e-5) << line;
      EXPECT_LE(std::abs(resistance / 1e3 - 1.0), spread + 1e-12) << line;
      EXPECT_LE(std::abs(capacitance / 1e-6 - 1.0), 0.05 * 2.0) << line;  // 3 sigma is 5 %
      widest = std::max(widest, std::abs(resistance / 1e3 - 1.0));
    }
    EXPECT_GT(widest, spread / 4) << model_tolerance;  // drawn, not left at the nominal
  }
}

}  // namespace

namespace {

// Feed-through as the circuit's elements imply it: what a restart holds
// (capacitor voltages, inductor currents) does not move with an input.
TEST(CircuitBlock, FeedThroughFollowsTheCircuit) {
  const struct {
    const char* elements;
    const char* input;
    const char* output;
    bool feeds_through;
  } cases[] = {
      {"vin in 0 external\nr1 in c 1k\nc1 c 0 1u\n", "vin", "v(c)", false},
      {"vin in 0 external\nr1 in c 1k\nc1 c 0 1u\n", "vin", "i(vin)", true},
      {"vin in 0 external\nr1 in out 1k\nr2 out 0 1k\n", "vin", "v(out)", true},
      // a capacitor across the input source itself: its voltage is the input's
      {"vin in 0 external\nc1 in 0 1u\nr1 in 0 1k\n", "vin", "v(in)", true},
      // a capacitor's two nodes, neither tied to ground
      {"vin in 0 external\nr1 in a 1k\nc1 a b 1u\nr2 b 0 1k\n", "vin", "v(a,b)", false},
      {"vin in 0 external\nr1 in a 1k\nc1 a b 1u\nr2 b 0 1k\n", "vin", "v(a)", true},
      // tied to ground through a capacitor and the netlist's own source
      {"vin in 0 external\nvfix f 0 1\nc1 c f 1u\nr1 in c 1k\n", "vin", "v(c)", false},
      {"vin in 0 external\nr1 in a 1k\nl1 a 0 1m\n", "vin", "i(l1)", false},
      // with a current source as an input, inductor currents count as moving
      // with it (as one in series with the source would), conservatively
      {"iin 0 a external\nl1 a 0 1m\nr1 a 0 1k\n", "iin", "i(l1)", true},
      {"iin 0 a external\nc1 a 0 1u\nr1 a 0 1k\n", "iin", "v(a)", false},
  };
  for (const auto& c : cases) {
    const std::string netlist = write_netlist(std::string("t\n") + c.elements);
    const auto file = write_model(fmt::format("[model]\nstop_time = 1e-3\n[blocks.net]\nnetlist = \"{}\"\nsample_time = 1e-4\n"
                                              "inputs = {{ u = \"{}\" }}\noutputs = {{ o = \"{}\" }}\n",
                                              netlist, c.input, c.output));
    const auto m = capfront::blocks::read_model(file, build_plugin_folders);
    EXPECT_EQ(m.nodes.at(0)->feeds_through(0), c.feeds_through) << c.elements << c.output;
  }
}

}  // namespace

namespace {

// A sweep of the same .param: each point's last voltage is its closed form,
// the same table for one thread and eight.
TEST(CircuitBlock, SweepOverANetlistParameter) {
  capfront::test_support::scratch_folder folder;
  fs::copy_file(fs::path(TESTS_DIR) / "circuit_mc" / "rcp.cir", folder.path / "rcp.cir");
  std::string model = file_text(fs::path(TESTS_DIR) / "circuit_mc" / "mc.toml");
  model = model.substr(0, model.find("[tolerance]")) + "[sweep]\n\"net.r\" = { list = [500, 1000, 2000] }\n";
  std::ofstream(folder.path / "sweep.toml") << model;
  std::istringstream rows(table_for_any_jobs(folder.path / "sweep.toml", ""));
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "run,net.r,last,failure");
  for (const double resistance : {500.0, 1000.0, 2000.0}) {
    ASSERT_TRUE(std::getline(rows, line));
    double r = 0.0, last = 0.0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%*d,%lf,%lf,", &r, &last), 2) << line;
    EXPECT_EQ(r, resistance);
    EXPECT_NEAR(last, 2.0 * (1.0 - std::exp(-1.7e-3 / (resistance * 1e-6))), 1e-5) << line;
  }
}

}  // namespace
