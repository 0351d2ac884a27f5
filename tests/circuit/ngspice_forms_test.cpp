// The same deck through ngspice, where it is installed, and netsim: a .lib
// section, .func (one calling another defined after it), nested
// parameterised subcircuits, a subcircuit whose port named gnd is ground,
// PULSE (three pulses, then none; PULSE(0 2), held at V2 up to TSTOP), EXP,
// SFFM (with and without its phases), PWL with r= and td=, F and H
// controlled by a source inside a subcircuit, a B source and an E with
// VALUE=. Every waveform, hierarchical names and all, must agree at
// ngspice's rows to a small part of its range.
#include "circuit_fixture.h"
#include "output_file.h"
#include "simulation.h"
#include "table_at.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
using namespace capfront::testing;

const char* const library = R"(* two corners
.lib typ
.param rbase=1k
.endl
.lib slow
.param rbase=2k
.endl
)";

const char* const deck = R"(peer deck
.lib models.lib slow
.func quarter(x) {half(half(x))}
.func half(x) {x/2}
.subckt tee in out gnd
Ra in out 1k
Rb out gnd {quarter(12k)}
.ends
.subckt rc in out params: r=1k c=100n
R1 in mid {r}
Vsense mid out 0
C1 out 0 {c}
.ends
.subckt two a b rr=1k
Xa a m rc r={rr}
Xb m b rc r={half(rr)} c=50n
.ends
V1 in 0 PULSE(0 1 10u 5u 5u 100u 250u)
X1 in o1 rc r={rbase}
X2 in o2 two rr=3k
V2 e 0 EXP(0 2 20u 30u 150u 40u)
R2 e 0 1k
V3 s 0 SFFM(0 1 20k 2 5k)
R3 s 0 1k
V4 p 0 PWL(0 0 50u 1 100u 0) r=0 td=20u
R4 p 0 1k
V5 q 0 PULSE(0 1 10u 5u 5u 30u 100u 3)
R9 q 0 1k
V6 sp 0 SFFM(0.5 2 20k 3 5k 30 45)
R10 sp 0 1k
X3 in t1 0 tee
X4 in t2 gnd tee
R11 t2 0 1k
V7 d 0 PULSE(0 2)
R12 d 0 1k
F1 0 fo v.x1.vsense 100
R5 fo 0 1k
H1 ho 0 v.x1.vsense 2k
R6 ho 0 1k
B1 bo 0 V=tanh(3*v(o2))*v(s)
R7 bo 0 1k
E1 eo 0 VALUE={v(e)*v(e)/4 + v(p)}
R8 eo 0 1k
.tran 0.5u 500u 0 0.5u
.control
run
wrdata rows.dat v(o1) v(o2) v(x2.m) v(e) v(s) v(p) v(fo) v(ho) v(bo) v(eo) i(v.x1.vsense) v(q) v(sp) v(t1) v(t2) v(d)
.endc
.end
)";

const char* const columns[] = {"v(o1)", "v(o2)", "v(x2.m)", "v(e)", "v(s)", "v(p)",
                               "v(fo)", "v(ho)", "v(bo)", "v(eo)", "i(v.x1.vsense)", "v(q)", "v(sp)",
                               "v(t1)", "v(t2)", "v(d)"};

TEST(NgspiceForms, SubcircuitsLibrariesAndSourcesAgreeWithNgspice) {
  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  capfront::output::scratch_folder folder;
  std::ofstream(folder.path() / "models.lib") << library;
  std::ofstream(folder.path() / "deck.cir") << deck;
  const std::string command = "cd '" + folder.path().string() + "' && ngspice -b deck.cir >ngspice.out 2>&1";
  // Its status is 1 for a deck with no .print, which this one need not have: its rows are what counts.
  std::system(command.c_str());

  auto n = read_netlist(folder.path() / "deck.cir");
  n.outputs.clear();  // every node voltage and source current
  auto c = build(n);
  const auto result = capfront::circuit::simulate(n, *c, {});
  const auto& ours = result.results.at(0).table;

  std::vector<double> largest(std::size(columns), 0.0), worst(std::size(columns), 0.0);
  std::ifstream rows(folder.path() / "rows.dat");
  int count = 0;
  for (std::string line; std::getline(rows, line); ++count) {
    std::istringstream words(line);
    for (std::size_t k = 0; k < std::size(columns); ++k) {
      double t, v;
      ASSERT_TRUE(words >> t >> v) << line;
      const auto s = std::find_if(ours.signals.begin(), ours.signals.end(), [&](const auto& x) { return x.name == columns[k]; });
      ASSERT_NE(s, ours.signals.end()) << columns[k];
      largest[k] = std::max(largest[k], std::abs(v));
      worst[k] = std::max(worst[k], std::abs(value_at(ours, *s, t) - v));
    }
  }
  ASSERT_GT(count, 1000) << "ngspice wrote too few rows; see " << (folder.path() / "ngspice.out");
  for (std::size_t k = 0; k < std::size(columns); ++k) {
    EXPECT_GT(largest[k], 0.0) << columns[k];
    EXPECT_LT(worst[k], 3e-3 * largest[k]) << columns[k] << ": ngspice's largest " << largest[k];
  }
}

}  // namespace
