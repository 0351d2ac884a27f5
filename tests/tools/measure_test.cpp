// Measurements as both tools print them after a run: a window that holds no
// rows fails its one measurement, and the run and the other measurements go on.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Three measurements in the netlist and two in the model have windows that miss the run, each
// beside one that succeeds; the surviving result and the zero exit status show that a failed
// measurement stays local.
TEST(MeasureWindow, EmptyWindowFailsAloneInBothTools) {
  const scratch_folder dir;
  // The source is a constant 1 V, so the capacitor starts charged at the operating point and
  // v(out) is 1 throughout, which makes vend exactly 1. The run covers 0 to 1 ms: TO=-1 ends
  // before it, FROM=2m starts after it, and 1.5m to 1.7m gives both ends past the stop, which
  // earns a different message.
  std::ofstream(dir.path / "rc.cir") << "rc\nV1 in 0 1\nR1 in out 1k\nC1 out 0 1u\n.tran 10u 1m\n"
                                        ".meas tran before PP v(out) TO=-1\n.meas tran after MAX v(out) FROM=2m\n"
                                        ".meas tran late AVG v(out) FROM=1.5m TO=1.7m\n"
                                        ".meas tran vend FIND v(out) AT=1m\n.end\n";
  // The files are named relative to the scratch folder, as is the t.csv inside the model, so each
  // command must first change into it.
  const std::string in = "cd '" + dir.path.string() + "' && ";
  const auto n = run_tool(in + netsim + " run rc.cir --quiet");
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_TRUE(holds(n.out, "before = FAILED (no rows in the window)\n")) << n.out;
  EXPECT_TRUE(holds(n.out, "after = FAILED (no rows in the window)\n")) << n.out;
  EXPECT_TRUE(holds(n.out, "late = FAILED (the window 0.0015 to 0.0017 is outside the run")) << n.out;
  EXPECT_TRUE(holds(n.out, "vend = 1\n")) << n.out;

  // The table climbs from 1 to 2 and the gain doubles it, so the largest g.out is 2 * 2 = 4, at
  // the last row.
  std::ofstream(dir.path / "t.csv") << "time,v\n0,1\n1e-3,2\n";
  std::ofstream(dir.path / "m.toml") << "connections = [\"src.out -> g.in\"]\n[model]\nstop_time = 1e-3\n"
                                        "base_step = 1e-4\n[blocks.src]\ntype = \"table\"\nfile = \"t.csv\"\n"
                                        "[blocks.g]\ntype = \"gain\"\ngain = 2\n[log]\nsignals = [\"g.out\"]\n"
                                        "[measure]\nlate = \"MAX g.out FROM=1\"\nearly = \"PP g.out TO=-1\"\n"
                                        "top = \"MAX g.out\"\n";
  const auto s = run_tool(in + sfun + " run m.toml --quiet -o o.csv");
  EXPECT_EQ(s.status, 0) << s.err;
  // With the rows sent to o.csv, standard output holds the measurements alone and can be compared
  // whole. They come in the order of the [measure] table, not sorted by name.
  EXPECT_EQ(s.out, "late = FAILED (no rows in the window)\nearly = FAILED (no rows in the window)\ntop = 4\n");
  EXPECT_TRUE(fs::exists(dir.path / "o.csv"));
}

// An RC step rises from 10 % to 90 % in tau ln 9; a ramp's integral and the
// time between two of its levels are exact. PARAM= reads earlier results and
// (netsim) the .param values; a name that is neither is refused at its line.
TEST(MeasureForms, TrigTargIntegAndParamInBothTools) {
  const scratch_folder dir;
  const std::string in = "cd '" + dir.path.string() + "' && ";
  // tau is 2k * 0.5u = 1 ms, so the levels 0.1 and 0.9 are crossed about 2.197 ms apart, well
  // within the 5 ms run. The tightened tolerances let the result meet the 1e-5 check below.
  std::ofstream(dir.path / "rc.cir") << "rc\n.param rr=2k\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out {rr}\nC1 out 0 0.5u\n"
                                        ".options reltol=1e-7 abstol=1e-14 vntol=1e-10\n.tran 1u 5m\n"
                                        ".meas tran rise TRIG v(out) VAL=0.1 RISE=1 TARG v(out) VAL=0.9 RISE=1\n"
                                        ".meas tran ln9 PARAM='rise / (rr * 0.5u)'\n.end\n";
  const auto n = run_tool(in + netsim + " run rc.cir --quiet");
  EXPECT_EQ(n.status, 0) << n.err;
  const auto ln9 = n.out.find("ln9 = ");
  ASSERT_NE(ln9, std::string::npos) << n.out;
  // Skips the 6 characters of "ln9 = "; stod stops at the end of the number.
  EXPECT_NEAR(std::stod(n.out.substr(ln9 + 6)), std::log(9.0), 1e-5) << n.out;

  std::ofstream(dir.path / "bad.cir") << "rc\nV1 in 0 1\nR1 in 0 1k\n.tran 1u 1m\n.meas tran x PARAM='later + 1'\n"
                                         ".meas tran later FIND v(in) AT=1m\n.end\n";
  const auto bad = run_tool(in + netsim + " run bad.cir --quiet");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(holds(bad.err, "bad.cir:5: measurement 'x': PARAM reads 'later', which is no earlier measurement"))
      << bad.err;

  // g.out = 2 v, v from 1 to 2 over 1 ms: 2 to 4, linearly.
  std::ofstream(dir.path / "t.csv") << "time,v\n0,1\n1e-3,2\n";
  // The text ends inside the open [measure] table, so each model below only appends its
  // measurement lines.
  const std::string model = "connections = [\"src.out -> g.in\"]\n[model]\nstop_time = 1e-3\nbase_step = 1e-5\n"
                            "[blocks.src]\ntype = \"table\"\nfile = \"t.csv\"\n[blocks.g]\ntype = \"gain\"\n"
                            "gain = 2\n[log]\nsignals = [\"g.out\"]\n[measure]\n";
  // The ramp averages 3 over 1 ms, so area is 3e-3. It passes 2.5 at 0.25 ms and 3.5 at 0.75 ms,
  // so span is 0.5 ms, and slope is 2 / 1e-3 = 2000.
  std::ofstream(dir.path / "m.toml") << model << "area = \"INTEG g.out\"\n"
                                     << "span = \"TRIG g.out VAL=2.5 TARG g.out VAL=3.5\"\n"
                                     << "slope = \"DERIV g.out AT=0.5e-3\"\n"
                                     << "both = \"PARAM='area * 1000 + span / 1e-3 + slope / 2000'\"\n";
  const auto s = run_tool(in + sfun + " run m.toml --quiet -o o.csv");
  EXPECT_EQ(s.status, 0) << s.err;
  std::istringstream lines(s.out);
  std::map<std::string, double> got;
  // Each line reads as name, equals sign, value. A measurement that is missing or printed as
  // FAILED leaves 0 in the map, so its comparison below fails.
  for (std::string name, eq; lines >> name >> eq;) lines >> got[name];
  EXPECT_NEAR(got["area"], 3e-3, 1e-15);
  EXPECT_NEAR(got["span"], 0.5e-3, 1e-15);
  EXPECT_NEAR(got["slope"], 2000, 1e-9);
  EXPECT_NEAR(got["both"], 3 + 0.5 + 1, 1e-12);

  // y is a valid measurement but stands after x, so order alone causes the refusal.
  std::ofstream(dir.path / "b.toml") << model << "x = \"PARAM='y'\"\ny = \"MAX g.out\"\n";
  const auto refused = run_tool(in + sfun + " run b.toml --quiet");
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(holds(refused.err, "measurement 'x': PARAM reads 'y', which is no measurement before it")) << refused.err;
}

}  // namespace
