// The level-1 MOSFET: its drain current at held terminal voltages against the
// square law worked out here (saturation, triode, cut off, reversed, with the
// body effect; NMOS and PMOS), a CMOS stage's operating point, AC response
// and transient against ngspice on the same deck, and what it refuses.
#include "netlist_run.h"
#include "ngspice_peer.h"
#include "table_at.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>

namespace {
using namespace capfront::testing;

// beta = KP W / L = 1 mA/V^2, VTO = 0.7, GAMMA = 0.4, PHI = 0.7, LAMBDA = 0.04.
double square_law(double vgs, double vds, double vbs) {
  if (vds < 0) return -square_law(vgs - vds, -vds, vbs - vds);
  // sqrt(PHI - vbs), along its tangent at 0 for vbs > 0, no lower than 0.
  const double root = vbs <= 0 ? std::sqrt(0.7 - vbs) : std::max(0.0, std::sqrt(0.7) - vbs / (2 * std::sqrt(0.7)));
  const double vth = 0.7 + 0.4 * (root - std::sqrt(0.7));
  const double over = vgs - vth, beta = 1e-3, clm = 1 + 0.04 * vds;
  if (over <= 0) return 0;
  return over <= vds ? beta / 2 * over * over * clm : beta * vds * (over - vds / 2) * clm;
}

TEST(Mosfet, DrainCurrentIsTheSquareLaw) {
  const struct {
    double vgs, vds, vbs;
  } cases[] = {{2.0, 3.0, 0.0}, {2.0, 0.4, 0.0}, {2.0, 3.0, -2.0}, {0.5, 3.0, 0.0}, {2.0, -0.5, 0.0}, {1.5, -3.0, -4.0}, {3.0, -0.5, -0.1}};
  for (const char* type : {"NMOS", "PMOS"}) {
    const double s = std::string(type) == "NMOS" ? 1.0 : -1.0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(type) + " vgs " + std::to_string(c.vgs) + " vds " + std::to_string(c.vds) + " vbs " +
                   std::to_string(c.vbs));
      const auto r = run_text("sq\nVG g 0 " + std::to_string(s * c.vgs) + "\nVD d 0 " + std::to_string(s * c.vds) +
                              "\nVB b 0 " + std::to_string(s * c.vbs) + "\nM1 d g 0 b mm W=10u L=1u\n.model mm " + type +
                              " (VTO=" + std::to_string(s * 0.7) + " KP=100u GAMMA=0.4 PHI=0.7 LAMBDA=0.04 IS=1e-30)\n"
                              ".op\n.print op i(vd)\n.end\n");
      // i(vd) flows into VD's + node: the drain current out of it, with the
      // drain junction's gmin and its IS of nothing.
      const double vbd = c.vbs - c.vds;
      const double expected = s * (square_law(c.vgs, c.vds, c.vbs) - 1e-12 * vbd);
      EXPECT_NEAR(-r.signal(0, "i(vd)").re.at(0), expected, 1e-9 * std::abs(expected) + 1e-15);
    }
  }
}

const char* const cmos_stage = R"(CMOS inverter driving a source follower
VDD vdd 0 5
VIN in 0 DC 2.2 AC 1 SIN(2.2 0.5 1meg)
M1 o in 0 0 nm W=20u L=2u AD=40p AS=40p PD=24u PS=24u
M2 o in vdd vdd pm W=40u L=2u AD=80p AS=80p PD=44u PS=44u
CL o 0 0.5p
M3 vdd o f 0 nm W=10u L=1u
RF f 0 20k
.model nm NMOS (LEVEL=1 VTO=0.7 KP=110u GAMMA=0.4 PHI=0.7 LAMBDA=0.04 RD=10 RS=15 CJ=2e-4 MJ=0.45 CJSW=3e-10
+ MJSW=0.3 PB=0.9 CGSO=3e-10 CGDO=3e-10 CGBO=2e-10 IS=1e-15)
.model pm PMOS (LEVEL=1 VTO=-0.8 KP=50u GAMMA=0.5 PHI=0.65 LAMBDA=0.05 CBD=20f CBS=20f CGSO=3e-10 CGDO=3e-10)
.op
.ac dec 5 1k 10g
.tran 2n 3u
.control
op
wrdata op.dat v(o) v(f)
ac dec 5 1k 10g
wrdata ac.dat v(o)
tran 2n 3u
wrdata tran.dat v(o) v(f)
.endc
.end
)";

TEST(Mosfet, CmosStageAgreesWithNgspice) {
  if (!ngspice_installed()) GTEST_SKIP() << "ngspice is not installed";
  const peer_run run(cmos_stage);
  const auto& op = run.ours.results.at(0).table;
  const auto& ac = run.ours.results.at(1).table;
  const auto& tran = run.ours.results.at(2).table;
  const auto ng_op = run.rows("op.dat");
  ASSERT_EQ(ng_op.size(), 1u) << "see " << (run.folder.path() / "ngspice.out");
  EXPECT_NEAR(column(op, "v(o)").re.at(0), ng_op[0][1], 1e-6 * ng_op[0][1]);
  EXPECT_NEAR(column(op, "v(f)").re.at(0), ng_op[0][3], 1e-6 * ng_op[0][3]);
  const auto ng_ac = run.rows("ac.dat");
  ASSERT_EQ(ng_ac.size(), ac.x.size());
  const auto& vo = column(ac, "v(o)");
  for (std::size_t k = 0; k < ng_ac.size(); ++k) {
    const std::complex<double> theirs(ng_ac[k][1], ng_ac[k][2]), ours(vo.re[k], vo.im[k]);
    EXPECT_NEAR(std::abs(ours - theirs), 0.0, 1e-6 * std::abs(theirs)) << "at " << ac.x[k] << " Hz";
  }
  const auto ng_tran = run.rows("tran.dat");
  ASSERT_GT(ng_tran.size(), 1000u);
  double worst = 0;
  for (const auto& row : ng_tran)
    worst = std::max({worst, std::abs(value_at(tran, column(tran, "v(o)"), row[0]) - row[1]),
                      std::abs(value_at(tran, column(tran, "v(f)"), row[0]) - row[3])});
  EXPECT_LT(worst, 8e-3);  // of swings of 4 V
}

TEST(Mosfet, RefusesWhatItDoesNotModel) {
  const std::pair<const char*, const char*> faults[] = {
      {"M1 a a 0 0 mm\n.model mm NMOS (TOX=20n)\n", "test.cir:3: m1: TOX gives the gate an intrinsic (Meyer) capacitance"},
      {"M1 a a 0 0 mm\n.model mm PMOS (LEVEL=3)\n", "test.cir:4: .model mm: LEVEL = 3 is outside its range: at least 1 and at most 1"},
      {"M1 a a 0 mm\n.model mm NMOS\n", "test.cir:3: m1: expected 'Mname nd ng ns nb model"},
      {"M1 a a 0 0 mm W=0\n.model mm NMOS\n", "test.cir:3: m1: W = 0 m is outside its range: above 0 m"},
  };
  for (const auto& [lines, message] : faults) {
    const auto error = build_error(std::string("t\nV1 a 0 1\n") + lines + ".op\n.end\n");
    EXPECT_NE(error.find(message), std::string::npos) << lines << "gave: " << error;
  }
}

}  // namespace
