// Controlled sources as vendor models write them: POLY(n) on E, G, F and H
// with SPICE's order of coefficients, E and G TABLEs, and the IF() and
// three-argument LIMIT() other SPICEs write; each against the polynomial
// or table worked out here, and their errors at the line.
#include "netlist_run.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace capfront::testing;

const char* const deck = R"(controlled sources
V1 a 0 0.7
V2 b 0 -1.3
V3 c 0 0.4
R1 a 0 1k
R2 b 0 2k
E1 e1 0 POLY(2) a 0 b 0 0.5 13.6 0.2 0.005 -0.3 0.07 0.011 -0.02 0.003 0.0004
R3 e1 0 1k
G1 0 g1 POLY(3) (a,0) (b,0) (c,0) 1m 2m 3m 4m 5m 6m 7m 8m 9m 10m
R4 g1 0 1k
F1 0 f1 POLY(2) V1 V2 1m 2 3 4 5 6
R5 f1 0 1k
H1 h1 0 POLY(1) V2 1 100 1e4 1e6
R6 h1 0 1k
E2 e2 0 POLY(1) a 0 2.5
R7 e2 0 1k
E3 t1 0 TABLE {v(a)*2} = (-1, -5) (0, 0) (1, 2) (2, 2.5)
R8 t1 0 1k
G2 0 t2 TABLE {v(b)} (-1, -5m) (0, 0)
R9 t2 0 1k
B1 b1 0 V=if(v(a) > 0.5, v(b), v(c))
R10 b1 0 1k
B2 b2 0 V=limit(v(a)*10, -1, 2) + limit(v(b), -1, 2)
R11 b2 0 1k
.op
.end
)";

TEST(ControlledSources, PolynomialsAndTablesAsSpiceOrdersThem) {
  const auto r = run_text(deck);
  const auto v = [&](const char* name) { return r.signal(0, name).re.at(0); };
  const double a = 0.7, b = -1.3, c = 0.4;
  // x1 x1, x1 x2, x2 x2; then x1^3, x1^2 x2, x1 x2^2, x2^3.
  const double e1 = 0.5 + 13.6 * a + 0.2 * b + 0.005 * a * a - 0.3 * a * b + 0.07 * b * b + 0.011 * a * a * a -
                    0.02 * a * a * b + 0.003 * a * b * b + 0.0004 * b * b * b;
  EXPECT_NEAR(v("v(e1)"), e1, 1e-12);
  const double g1 = 1e-3 * (1 + 2 * a + 3 * b + 4 * c + 5 * a * a + 6 * a * b + 7 * a * c + 8 * b * b + 9 * b * c + 10 * c * c);
  EXPECT_NEAR(v("v(g1)"), 1e3 * g1, 1e-12);
  // The currents through V1 and V2, into their + nodes.
  const double i1 = -a / 1e3, i2 = -b / 2e3;
  EXPECT_NEAR(v("v(f1)"), 1e3 * (1e-3 + 2 * i1 + 3 * i2 + 4 * i1 * i1 + 5 * i1 * i2 + 6 * i2 * i2), 1e-12);
  EXPECT_NEAR(v("v(h1)"), 1 + 100 * i2 + 1e4 * i2 * i2 + 1e6 * i2 * i2 * i2, 1e-12);
  EXPECT_NEAR(v("v(e2)"), 2.5, 1e-12);       // one coefficient: the constant
  EXPECT_NEAR(v("v(t1)"), 2.0 + 0.5 * 0.4, 1e-12);  // 1.4 between (1, 2) and (2, 2.5)
  EXPECT_NEAR(v("v(t2)"), -5, 1e-12);        // below the first point: flat
  EXPECT_NEAR(v("v(b1)"), b, 1e-12);
  EXPECT_NEAR(v("v(b2)"), 2 - 1, 1e-12);
}

TEST(ControlledSources, TableSlopeIsItsSegmentsInAnAcAnalysis) {
  // The TABLE's gain at 0.25 V is its segment's slope, 2 V/V.
  const auto r = run_text("t\nV1 a 0 DC 0.25 AC 1\nE1 o 0 TABLE {v(a)} = (0, 0) (0.5, 1) (1, 1.2)\nR1 o 0 1k\n"
                          ".ac lin 1 1k 1k\n.print ac vr(o)\n.end\n");
  EXPECT_NEAR(r.signal(0, "vr(o)").re.at(0), 2.0, 1e-12);
}

std::string read_error(const std::string& line) {
  try {
    parse_netlist("t\nV1 a 0 1\n" + line + "\nR1 o 0 1k\n.op\n.end\n", "test.cir");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ControlledSources, FaultsAreNamedAtTheirLine) {
  const std::pair<const char*, const char*> faults[] = {
      {"E1 o 0 POLY(2) a 0 1", "test.cir:3: e1: POLY(2) takes 4 control nodes and at least one coefficient, given 3 values"},
      {"E1 o 0 POLY(0) a 0 1", "test.cir:3: e1: POLY(n) takes a whole number of controls from 1 to 100, given 0"},
      {"E1 o 0 POLY(1.5) a 0 1", "POLY(n) takes a whole number"},
      {"F1 o 0 POLY(2) V1 2 3 4", "test.cir:3: f1: POLY(2) takes 2 controlling sources; '2' is not an element name"},
      {"H1 o 0 POLY(1) V1 1 x2", "test.cir:3: h1: POLY(1): coefficient 'x2' is not a number"},
      {"E1 o 0 POLY 1 a 0 1", "test.cir:3: e1: expected 'Ename n+ n- POLY(n) nc1+ nc1- ... p0 p1 ...'"},
      {"E1 o 0 TABLE {v(a)} = (0, 1) (2)", "test.cir:3: e1: TABLE takes (x, y) pairs, given 3 values"},
      {"E1 o 0 TABLE {v(a)} = (1, 1) (0, 2)", "test.cir:3: e1: the TABLE's x values must not decrease"},
      {"B1 o 0 V=limit(v(a), 1)", "limit(nom, avar) is a random draw in ngspice"},
      {"B1 o 0 V=if(v(a), 1)", "if() takes 3 arguments, given 2"},
  };
  for (const auto& [line, message] : faults)
    EXPECT_NE(read_error(line).find(message), std::string::npos) << line << "\ngave: " << read_error(line);
}

}  // namespace
