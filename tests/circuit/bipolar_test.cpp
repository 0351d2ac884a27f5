// The Gummel-Poon transistor: its terminal currents at held junction
// voltages against the model's equations worked out here (NPN and PNP), an
// amplifier's operating point, transient and AC response against ngspice on
// the same deck, and what it refuses.
#include "netlist_run.h"
#include "ngspice_peer.h"
#include "table_at.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {
using namespace capfront::testing;

const double vt27 = 1.380649e-23 * 300.15 / 1.602176634e-19;

TEST(Bipolar, CurrentsAtHeldJunctionsAreGummelPoons) {
  // vbe and vbc held by sources (negated for the PNP): ic and ib as the
  // model's equations give them, with the base charge of VAF, VAR, IKF, IKR.
  for (const char* type : {"NPN", "PNP"}) {
    SCOPED_TRACE(type);
    const double s = std::string(type) == "NPN" ? 1.0 : -1.0;
    const double vbe = 0.68, vbc = -4.0;
    const auto r = run_text(std::string("gp\nVB b 0 ") + std::to_string(s * vbe) + "\nVC c 0 " + std::to_string(s * (vbe - vbc)) +
                            "\nQ1 c b 0 qm\n.model qm " + type +
                            " (IS=3e-16 BF=120 NF=1.02 VAF=60 VAR=15 IKF=5m IKR=2m ISE=4e-15 NE=1.7 BR=2.5 ISC=2e-14 NC=1.9)\n"
                            ".op\n.print op i(vb) i(vc)\n.end\n");
    const double is = 3e-16, ibf = is * std::expm1(vbe / (1.02 * vt27)), ibr = is * std::expm1(vbc / vt27);
    const double q1 = 1.0 / (1.0 - vbc / 60 - vbe / 15), q2 = ibf / 5e-3 + ibr / 2e-3;
    const double qb = q1 / 2 * (1 + std::sqrt(1 + 4 * q2));
    const double ilc = 2e-14 * std::expm1(vbc / (1.9 * vt27));
    const double ic = (ibf - ibr) / qb - ibr / 2.5 - ilc - 1e-12 * vbc;
    const double ib = ibf / 120 + 4e-15 * std::expm1(vbe / (1.7 * vt27)) + ibr / 2.5 + ilc + 1e-12 * (vbe + vbc);
    // A source's current flows into its + node: the transistor's current out of it.
    EXPECT_NEAR(-r.signal(0, "i(vc)").re.at(0), s * ic, 1e-9 * std::abs(ic));
    EXPECT_NEAR(-r.signal(0, "i(vb)").re.at(0), s * ib, 1e-9 * std::abs(ib));
  }
}

const char* const amplifier = R"(differential pair, PNP follower
VCC vcc 0 12
VEE vee 0 -12
VIN in 0 DC 0 SIN(0 10m 100k) AC 1
Q1 c1 in e qn
Q2 c2 0 e qn
RC1 vcc c1 10k
RC2 vcc c2 10k
IEE e vee 1m
Q3 vee c2 o 0 qp
RO o vcc 4.7k
.model qn NPN (IS=2e-16 BF=150 NF=1.01 VAF=80 IKF=20m ISE=5e-15 NE=1.6 BR=3 NR=1.02 VAR=20 IKR=5m ISC=1e-14 NC=1.8
+ RB=120 RE=1.5 RC=20 CJE=1.2p VJE=0.8 MJE=0.35 CJC=0.6p VJC=0.7 MJC=0.4 XCJC=0.7 FC=0.6 TF=300p XTF=2 VTF=4 ITF=30m TR=20n)
.model qp PNP (IS=1e-16 BF=80 VAF=50 RB=200 RC=30 RE=2 CJE=1p CJC=1p TF=500p TR=30n IKF=10m)
.op
.ac dec 5 1k 1g
.tran 20n 30u
.control
op
wrdata op.dat v(c1) v(c2) v(e) v(o)
tran 20n 30u
wrdata tran.dat v(c1) v(o)
ac dec 5 1k 1g
wrdata ac.dat v(o)
.endc
.end
)";

TEST(Bipolar, AmplifierAgreesWithNgspice) {
  if (!ngspice_installed()) GTEST_SKIP() << "ngspice is not installed";
  const peer_run run(amplifier);
  const auto& result = run.ours;
  const auto& op = result.results.at(0).table;
  const auto& ac = result.results.at(1).table;
  const auto& tran = result.results.at(2).table;

  const auto ng_op = run.rows("op.dat");
  ASSERT_EQ(ng_op.size(), 1u) << "see " << (run.folder.path() / "ngspice.out");
  const char* nodes[] = {"v(c1)", "v(c2)", "v(e)", "v(o)"};
  for (std::size_t k = 0; k < 4; ++k)  // wrdata: x, then each value
    EXPECT_NEAR(column(op, nodes[k]).re.at(0), ng_op[0][2 * k + 1], 1e-6 * std::abs(ng_op[0][2 * k + 1])) << nodes[k];

  const auto ng_ac = run.rows("ac.dat");
  ASSERT_EQ(ng_ac.size(), ac.x.size());
  const auto& vo = column(ac, "v(o)");
  for (std::size_t k = 0; k < ng_ac.size(); ++k) {
    const std::complex<double> theirs(ng_ac[k][1], ng_ac[k][2]), ours(vo.re[k], vo.im[k]);
    EXPECT_NEAR(std::abs(ours - theirs), 0.0, 1e-5 * std::abs(theirs)) << "at " << ac.x[k] << " Hz";
  }

  const auto ng_tran = run.rows("tran.dat");
  ASSERT_GT(ng_tran.size(), 1000u);
  double worst = 0;
  for (const auto& row : ng_tran)
    worst = std::max({worst, std::abs(value_at(tran, column(tran, "v(c1)"), row[0]) - row[1]),
                      std::abs(value_at(tran, column(tran, "v(o)"), row[0]) - row[3])});
  EXPECT_LT(worst, 2e-3);  // of swings of 1.6 V
}

TEST(Bipolar, RefusesWhatItDoesNotModel) {
  const std::pair<const char*, const char*> faults[] = {
      {"Q1 a a 0 qm\n.model qm NPN (IRB=1m RB=100)\n", "test.cir:3: q1: IRB's base resistance law is not modelled"},
      {"Q1 a a 0 qm\n.model qm NPN (RBM=10 RB=100)\n", "test.cir:3: q1: RBM's base resistance law is not modelled"},
      {"Q1 a a 0 qm\n.model qm D\n", "test.cir:3: q1: model qm is a D model, which a Q line cannot use (a D line can)"},
      {"Q1 a a 0 qm\n.model qm PNP (BF=0)\n", "test.cir:4: .model qm: BF = 0 is outside its range: above 0"},
  };
  for (const auto& [lines, message] : faults) {
    const auto error = build_error(std::string("t\nV1 a 0 1\n") + lines + ".op\n.end\n");
    EXPECT_NE(error.find(message), std::string::npos) << lines << "gave: " << error;
  }
}

}  // namespace
