// The operating point, the DC sweep, the AC analysis and the uic start,
// each against a closed form, on netlists as a user writes them.
#include "netlist_run.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace {
using namespace capfront::testing;

TEST(Analyses, OperatingPointOfADividerThroughAComponentResistor) {
  // 10 V over 1 kOhm and Galdry's 3 kOhm; the inductor is a short, the capacitor open.
  const auto r = run_text("divider\nV1 a 0 10\nR1 a b 1k\nL1 b c 1m\nN1 c 0 Galdry R=3k\nC1 c 0 1u\n.op\n"
                          ".print v(b) v(a,b) i(v1) i(l1) n1.i n1.v\n.end\n");
  EXPECT_NEAR(r.signal(0, "v(b)").re[0], 7.5, 1e-12);
  EXPECT_NEAR(r.signal(0, "v(a,b)").re[0], 2.5, 1e-12);
  EXPECT_NEAR(r.signal(0, "i(v1)").re[0], -2.5e-3, 1e-15);  // into its + node, through the source
  EXPECT_NEAR(r.signal(0, "i(l1)").re[0], 2.5e-3, 1e-15);
  EXPECT_NEAR(r.signal(0, "n1.i").re[0], 2.5e-3, 1e-15);
  EXPECT_NEAR(r.signal(0, "n1.v").re[0], 7.5, 1e-12);
}

TEST(Analyses, DcSweepFollowsTheSource) {
  const auto r = run_text("sweep\nV1 a 0 0\nR1 a b 1k\nR2 b 0 3k\nI1 0 b 1m\n.dc V1 -2 2 0.5\n.end\n");
  const auto& t = r.result.results.at(0).table;
  ASSERT_EQ(t.rows(), 9u);
  EXPECT_EQ(t.x_name, "v1");
  for (std::size_t k = 0; k < t.rows(); ++k) {
    const double v = -2.0 + 0.5 * k;
    // Superposition: v(b) = 3/4 v1 + (1k || 3k) 1 mA.
    EXPECT_NEAR(t.x[k], v, 1e-15);
    EXPECT_NEAR(r.signal(0, "v(b)").re[k], 0.75 * v + 0.75, 1e-12);
  }
}

TEST(Analyses, AcOfAnRcLowPassAndAnRlcSeries) {
  const auto r = run_text(
      "rc\nV1 a 0 AC 1\nR1 a b 1k\nC1 b 0 1u\nV2 c 0 AC 2 90\nR2 c d 10\nL2 d e 1m\nC2 e 0 1u\n"
      ".ac dec 5 10 100k\n.print ac vm(b) vp(b) vdb(b) vr(e) vi(e) v(e)\n.end\n");
  const auto& t = r.result.results.at(0).table;
  ASSERT_EQ(t.rows(), 21u);
  for (std::size_t k = 0; k < t.rows(); ++k) {
    const double f = t.x[k], w = 2 * std::numbers::pi * f;
    EXPECT_NEAR(f, 10.0 * std::pow(10.0, k / 5.0), 1e-9 * f);
    const std::complex<double> rc = 1.0 / std::complex<double>(1.0, w * 1e-3);
    EXPECT_NEAR(r.signal(0, "vm(b)").re[k], std::abs(rc), 1e-12);
    EXPECT_NEAR(r.signal(0, "vp(b)").re[k], std::arg(rc), 1e-11);  // radians
    EXPECT_NEAR(r.signal(0, "vdb(b)").re[k], 20 * std::log10(std::abs(rc)), 1e-9);
    const std::complex<double> zc(0, -1 / (w * 1e-6)), z = 10.0 + std::complex<double>(0, w * 1e-3) + zc;
    const std::complex<double> e = std::polar(2.0, std::numbers::pi / 2) * zc / z;
    EXPECT_NEAR(r.signal(0, "vr(e)").re[k], e.real(), 1e-9 * std::abs(e));
    EXPECT_NEAR(r.signal(0, "vi(e)").re[k], e.imag(), 1e-9 * std::abs(e));
    EXPECT_NEAR(r.signal(0, "v(e)").im[k], e.imag(), 1e-9 * std::abs(e));
  }
}

TEST(Analyses, SwitchTakesItsOperatingPointStateInAcAndInEachDcPoint) {
  // A divider of 1 kOhm over the switch: closed (2 Ohm) while the control is
  // above 0.5 V, open (1 uS) below.
  const double closed = 2.0 / 1002.0, open = 1.0 / (1.0 + 1e3 * 1e-6);
  const std::string circuit = "V1 a 0 DC 1 AC 1\nR1 a out 1k\nN1 out 0 c 0 Fennick Op_mode=1 R_closed=2 G_open=1u Threshold=0.5\n";
  for (const auto& [control, level] : {std::pair{1.0, closed}, std::pair{0.0, open}}) {
    const auto r = run_text("ac\n" + circuit + "Vc c 0 " + std::to_string(control) + "\n.ac lin 1 1k 1k\n.print ac vm(out)\n.end\n");
    EXPECT_NEAR(r.signal(0, "vm(out)").re[0], level, 1e-12) << "control " << control;
  }
  const auto r = run_text("dc\n" + circuit + "Vc c 0 0\n.dc Vc 0 1 0.125\n.print v(out)\n.end\n");
  const auto& t = r.result.results.at(0).table;
  ASSERT_EQ(t.rows(), 9u);
  for (std::size_t k = 0; k < t.rows(); ++k)  // at exactly 0.5 V the switch is open
    EXPECT_NEAR(r.signal(0, "v(out)").re[k], t.x[k] > 0.5 ? closed : open, 1e-12) << "control " << t.x[k];
}

TEST(Analyses, UicTakesTheGivenInitialValues) {
  // Dorvik's series capacitor starts at vc1_0 and discharges through R1 and
  // a short winding loop; C1's IC= and .ic on a node start their RCs.
  const auto r = run_text(
      "uic\nN1 p1 0 p2 0 p3 0 Dorvik L1=1 L2=1 L3=1 R1=100 R2=1 R3=1 C1=100 C2=100 C3=10 C4=10 vc1_0=2 vc2_0=-1\n"
      "R2 p2 0 1k\nR3 p3 0 1k\nRp p1 0 1k\n"
      "Ra a 0 1k\nCa a 0 1u IC=3\nRb b 0 1k\nCb b 0 1u\n.ic v(b)=-4\n"
      ".tran 1u 100u uic\n.print n1.vc1 n1.vc2 v(a) v(b)\n.end\n");
  EXPECT_DOUBLE_EQ(r.signal(0, "n1.vc1").re[0], 2.0);
  EXPECT_DOUBLE_EQ(r.signal(0, "n1.vc2").re[0], -1.0);
  EXPECT_DOUBLE_EQ(r.signal(0, "v(a)").re[0], 3.0);
  EXPECT_DOUBLE_EQ(r.signal(0, "v(b)").re[0], -4.0);
  const auto& t = r.result.results.at(0).table;
  for (std::size_t k = 0; k < t.rows(); ++k) {
    EXPECT_NEAR(r.signal(0, "v(a)").re[k], 3.0 * std::exp(-t.x[k] / 1e-3), 1e-5 * 3.0);
    EXPECT_NEAR(r.signal(0, "v(b)").re[k], -4.0 * std::exp(-t.x[k] / 1e-3), 1e-5 * 4.0);
  }
}

TEST(Analyses, PulseCornersAreStopsAndRowsStartAtTstart) {
  // An RC (tau = 1 us) on a pulse that rises over 1 ns from td = 1 us: on the
  // plateau v = 1 - (tau / tr) (exp(-(t - td - tr) / tau) - exp(-(t - td) / tau)).
  const auto r = run_text("pulse\nV1 a 0 PULSE(0 1 1u 1n 1n 5u 10u)\nR1 a b 1k\nC1 b 0 1n\n.options reltol=1e-6\n"
                          ".tran 0.25u 20u 2u 0.5u\n.print v(b)\n.end\n");
  const auto& t = r.result.results.at(0).table;
  ASSERT_EQ(t.rows(), 73u);
  EXPECT_DOUBLE_EQ(t.x.front(), 2e-6);
  const double tau = 1e-6, td = 1e-6, tr = 1e-9;
  int plateau = 0;
  for (std::size_t k = 0; k < t.rows(); ++k)
    if (t.x[k] <= td + tr + 5e-6) {
      const double expected = 1.0 - tau / tr * (std::exp(-(t.x[k] - td - tr) / tau) - std::exp(-(t.x[k] - td) / tau));
      EXPECT_NEAR(r.signal(0, "v(b)").re[k], expected, 1e-5) << "t = " << t.x[k];
      ++plateau;
    }
  EXPECT_EQ(plateau, 17);
}

// tstop / tstep a hair under a whole number in binary (0.3m / 0.1m is
// 2.9999999999999996) still ends on the row at tstop, with its value there.
TEST(Analyses, TransientKeepsItsLastRowWhenTheStepDoesNotDivideExactly) {
  const struct {
    const char* tran;
    double tstep, tstop;
    std::size_t rows;
  } cases[] = {{"0.1m 0.3m", 1e-4, 3e-4, 4}, {"0.1m 0.6m", 1e-4, 6e-4, 7}, {"10u 0.3m", 1e-5, 3e-4, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tran);
    ASSERT_LT(c.tstop / c.tstep, double(c.rows - 1));  // the ratio as the grid sees it, short of the count
    const auto r = run_text(std::string("grid\nV1 a 0 PWL(0 0 1m 1)\nR1 a 0 1k\n.tran ") + c.tran + "\n.print v(a)\n.end\n");
    const auto& t = r.result.results.at(0).table;
    ASSERT_EQ(t.rows(), c.rows);
    EXPECT_NEAR(t.x.back(), c.tstop, 1e-15);
    EXPECT_NEAR(r.signal(0, "v(a)").re.back(), c.tstop / 1e-3, 1e-9);  // the ramp's value at tstop
  }
}

TEST(Analyses, UicRefusesAnInitialValueTheCircuitForbids) {
  // A capacitor straight across a source cannot start at another voltage.
  EXPECT_THROW(
      {
        try {
          run_text("bad\nV1 a 0 1\nC1 a 0 1u IC=5\nR1 a 0 1k\n.tran 1u 10u uic\n.end\n");
        } catch (const solver_error& e) {
          EXPECT_NE(std::string(e.what()).find("c1 voltage = 5"), std::string::npos) << e.what();
          throw;
        }
      },
      solver_error);
}

}  // namespace
