// The junction FET: its drain current at held terminal voltages against the
// law ngspice's manual gives (Parker and Skellern's B, saturation, triode,
// pinched off, reversed; NJF and PJF), and a JFET stage's operating point,
// AC response and transient against ngspice on the same deck.
#include "netlist_run.h"
#include "ngspice_peer.h"
#include "table_at.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

namespace {
using namespace capfront::testing;

// VTO = -2, BETA = 1 mA/V^2, LAMBDA = 0.02, B = 0.7, PB = 1.
double jfet_law(double vgs, double vds) {
  if (vds < 0) return -jfet_law(vgs - vds, -vds);
  const double vgst = vgs + 2, beta = 1e-3 * (1 + 0.02 * vds), b = 0.7, bfac = (1 - b) / (1 + 2);
  if (vgst <= 0) return 0;
  if (vgst >= vds) return beta * vds * (vds * (bfac * vds - b) + vgst * (2 * b + 3 * bfac * (vgst - vds)));
  return beta * vgst * vgst * (b + vgst * bfac);
}

TEST(Jfet, DrainCurrentIsTheSquareLawWithItsTail) {
  const std::pair<double, double> cases[] = {{-0.5, 5.0}, {-0.5, 0.6}, {-2.5, 5.0}, {-1.0, -0.4}, {-5.0, -4.0}};
  for (const char* type : {"NJF", "PJF"}) {
    const double s = std::string(type) == "NJF" ? 1.0 : -1.0;
    for (const auto& [vgs, vds] : cases) {
      SCOPED_TRACE(std::string(type) + " vgs " + std::to_string(vgs) + " vds " + std::to_string(vds));
      const auto r = run_text("j\nVG g 0 " + std::to_string(s * vgs) + "\nVD d 0 " + std::to_string(s * vds) +
                              "\nJ1 d g 0 jm\n.model jm " + type + " (VTO=-2 BETA=1m LAMBDA=0.02 B=0.7 IS=1e-30)\n"
                              ".op\n.print op i(vd)\n.end\n");
      // With the gmin beside the channel and across the gate-drain junction.
      const double expected = s * (jfet_law(vgs, vds) + 1e-12 * vds - 1e-12 * (vgs - vds));
      EXPECT_NEAR(-r.signal(0, "i(vd)").re.at(0), expected, 1e-9 * std::abs(expected) + 1e-15);
    }
  }
}

const char* const jfet_stage = R"(JFET input stage, PJF follower
VDD vdd 0 12
VIN in 0 DC -0.5 AC 1 SIN(-0.5 0.3 200k)
J1 d in s jn 2
RD vdd d 4.7k
RS s 0 1k
CS s 0 1n
J2 0 d o jp
RO o vdd 10k
.model jn NJF (VTO=-2.2 BETA=1.3m LAMBDA=0.02 RD=15 RS=12 CGS=4p CGD=1.5p PB=0.8 IS=1e-14 B=0.8)
.model jp PJF (VTO=-1.8 BETA=0.8m LAMBDA=0.03 CGS=3p CGD=1p)
.op
.ac dec 5 1k 1g
.tran 20n 20u
.control
op
wrdata op.dat v(d) v(s) v(o)
ac dec 5 1k 1g
wrdata ac.dat v(o)
tran 20n 20u
wrdata tran.dat v(d) v(o)
.endc
.end
)";

TEST(Jfet, StageAgreesWithNgspice) {
  if (!ngspice_installed()) GTEST_SKIP() << "ngspice is not installed";
  const peer_run run(jfet_stage);
  const auto& op = run.ours.results.at(0).table;
  const auto& ac = run.ours.results.at(1).table;
  const auto& tran = run.ours.results.at(2).table;
  const auto ng_op = run.rows("op.dat");
  ASSERT_EQ(ng_op.size(), 1u) << "see " << (run.folder.path() / "ngspice.out");
  const char* nodes[] = {"v(d)", "v(s)", "v(o)"};
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(column(op, nodes[k]).re.at(0), ng_op[0][2 * k + 1], 1e-6 * std::abs(ng_op[0][2 * k + 1])) << nodes[k];
  const auto ng_ac = run.rows("ac.dat");
  ASSERT_EQ(ng_ac.size(), ac.x.size());
  const auto& vo = column(ac, "v(o)");
  for (std::size_t k = 0; k < ng_ac.size(); ++k) {
    const std::complex<double> theirs(ng_ac[k][1], ng_ac[k][2]), ours(vo.re[k], vo.im[k]);
    EXPECT_NEAR(std::abs(ours - theirs), 0.0, 1e-6 * std::abs(theirs)) << "at " << ac.x[k] << " Hz";
  }
  const auto ng_tran = run.rows("tran.dat");
  ASSERT_GT(ng_tran.size(), 900u);
  // Our rows are at every 20 ns: the first few nanoseconds' settling of the
  // drain through CGD, which ngspice's first steps resolve, falls between them.
  double worst = 0;
  for (const auto& row : ng_tran)
    if (row[0] > 0.2e-6) worst = std::max({worst, std::abs(value_at(tran, column(tran, "v(d)"), row[0]) - row[1]),
                                   std::abs(value_at(tran, column(tran, "v(o)"), row[0]) - row[3])});
  EXPECT_LT(worst, 3e-3);  // of swings of 3 V
}

}  // namespace
