// The built-in diode: its law, charges and their slopes against closed forms
// and each other; .model cards and their errors; operating points from the
// zero start (a clamp driven far forward, a bridge) against the diode
// equation solved here; its small-signal admittance; a peak detector
// against ngspice on the same deck.
#include "diode.h"
#include "netlist_run.h"
#include "ngspice_peer.h"
#include "pn_junction.h"
#include "table_at.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {
using namespace capfront::testing;
using capfront::circuit::diode_at;
using capfront::circuit::diode_law;
namespace pn = capfront::circuit::pn;

// kT/q at 27 degrees Celsius from the SI constants.
const double vt27 = 1.380649e-23 * 300.15 / 1.602176634e-19;

// The current through a diode of saturation current is and n vt = nvt with
// series resistance rs, driven from `source` through `r`: i = (source - v) / r
// with v = nvt ln(1 + i / is) + i rs, by bisection on i.
double driven_current(double source, double r, double is, double nvt, double rs, double diodes = 1) {
  double lo = 0.0, hi = source / r;
  for (int k = 0; k < 200; ++k) {
    const double i = 0.5 * (lo + hi);
    const double v = diodes * (nvt * std::log1p(i / is) + i * rs);
    (source - v) / r > i ? lo = i : hi = i;
  }
  return 0.5 * (lo + hi);
}

TEST(DiodeLaw, CurrentChargeAndSlopesAgreeWithEachOtherAndTheClosedForms) {
  diode_law law;
  law.is = 2e-14;
  law.nvt = 1.3 * vt27;
  law.gmin = 1e-12;
  law.cj0 = 2e-12, law.vj = 0.7, law.m = 0.4, law.fc = 0.5, law.tt = 3e-9;
  law.breakdown = 6.0;
  // Reverse, breakdown, below and beyond the capacitance's corner (0.35 V),
  // and past the exponential's continuation (80 nVt = 2.7 V).
  for (double v : {-6.5, -3.0, -0.5, 0.0, 0.3, 0.36, 0.7, 2.0, 3.5}) {
    SCOPED_TRACE(v);
    const auto at = diode_at(law, v);
    const double h = 1e-6;
    const auto up = diode_at(law, v + h), down = diode_at(law, v - h);
    EXPECT_NEAR(at.gd, (up.id - down.id) / (2 * h), 1e-6 * std::abs(at.gd) + 1e-12);
    // Each difference's own rounding: far forward the diffusion terms are large.
    EXPECT_NEAR(at.capacitance, (up.charge - down.charge) / (2 * h),
                1e-6 * std::abs(at.capacitance) + 1e-21 + 1e-15 * std::abs(at.charge) / h);
    EXPECT_NEAR(at.slope, (up.capacitance - down.capacitance) / (2 * h),
                1e-5 * std::abs(at.slope) + 1e-18 + 1e-15 * std::abs(at.capacitance) / h);
    if (v > -1.0 && v < 2.5) {  // away from breakdown and the continuation: Shockley's law
      const double shockley = law.is * (std::exp(v / law.nvt) - 1.0) + law.gmin * v;
      EXPECT_NEAR(at.id, shockley, 1e-12 * std::abs(shockley) + 1e-24);
    }
    if (v < 0.35) {  // the depletion capacitance as the law gives it, beside the diffusion part
      const double cj = law.cj0 * std::pow(1.0 - v / law.vj, -law.m);
      EXPECT_NEAR(at.capacitance, cj + law.tt * at.gd, 1e-12 * at.capacitance);
    }
  }
  // The charge and capacitance carry on across the corner without a step.
  const double corner = law.fc * law.vj;
  const auto below = diode_at(law, corner - 1e-12), above = diode_at(law, corner + 1e-12);
  EXPECT_NEAR(below.charge, above.charge, 1e-9 * above.charge);
  EXPECT_NEAR(below.capacitance, above.capacitance, 1e-9 * above.capacitance);
}

TEST(DiodeLaw, BreakdownCarriesIbvAtBv) {
  capfront::circuit::device_values model(capfront::circuit::diode_model_parameters());
  model.set(*find_parameter(model.table, "BV"), 5.1);
  model.set(*find_parameter(model.table, "IBV"), 2e-3);
  const auto law = capfront::circuit::diode_law_of(model, 1.0, 0.0, 300.15, 300.15);
  EXPECT_NEAR(diode_at(law, -5.1).id, -2e-3, 1e-9);
  EXPECT_NEAR(law.is, 1e-14, 1e-28);  // at its nominal temperature, IS as given
}

TEST(JunctionLimit, HoldsBackOnlyLargeForwardSteps) {
  const double nvt = vt27, critical = pn::critical_voltage(1e-14, nvt);
  EXPECT_NEAR(critical, nvt * std::log(nvt / (std::numbers::sqrt2 * 1e-14)), 1e-15);
  EXPECT_DOUBLE_EQ(pn::limit_junction(10.0, 0.0, nvt, critical), nvt * std::log(10.0 / nvt));
  EXPECT_DOUBLE_EQ(pn::limit_junction(3.0, 0.6, nvt, critical), 0.6 + nvt * std::log(1.0 + 2.4 / nvt));
  EXPECT_EQ(pn::limit_junction(0.5, 0.0, nvt, critical), 0.5);        // below the critical voltage
  EXPECT_EQ(pn::limit_junction(0.75, 0.74, nvt, critical), 0.75);     // a step within 2 nVt
  EXPECT_EQ(pn::limit_junction(-20.0, 0.7, nvt, critical), -20.0);    // backwards
}

TEST(ModelCards, ErrorsNameTheLineAndTheParameter) {
  struct fault {
    const char* lines;  // from line 2, after the title
    const char* message;
  };
  const fault faults[] = {
      {"D1 a 0 dm\n.model dm XYZ (is=1)\n", "test.cir:3: .model dm: unknown type 'XYZ' (the types are D"},
      {"D1 a 0 dm\n.model dm D (is=1e-14\n+ foo=2)\n", "test.cir:4: .model dm: a D model has no parameter 'foo'; its parameters are IS, N, RS"},
      {"D1 a 0 dm\n.model dm D is=-1\n", "test.cir:3: .model dm: IS = -1 A is outside its range: above 0 A"},
      {"D1 a 0 dm\n.model dm D (fc=1)\n", "test.cir:3: .model dm: FC = 1 is outside its range: at least 0 and below 1"},
      {"D1 a 0 dm\n.model dm D\n.model dm D (n=2)\n", "test.cir:4: .model dm is already defined at test.cir:3"},
      {"D1 a 0 nomodel\n", "test.cir:2: d1: no .model nomodel in the netlist"},
      {"D1 a 0 dm m=0\n.model dm D\n", "test.cir:2: d1: M = 0 is outside its range: above 0"},
      {"D1 a 0 dm bogus=1\n.model dm D\n", "test.cir:2: d1: a D line has no parameter 'bogus'; its parameters are AREA, M"},
      {"D1 a 0\n", "test.cir:2: d1: expected 'Dname n+ n- model [area] [off] [name=value ...]'"},
      {"D1 a 0 dm 2 3\n.model dm D\n", "test.cir:2: d1: unexpected '3'"},
      {".model dm D (is=)\n", "test.cir:2: .model: model dm: expected name=value, found 'is'"},
      {".model dm D (is=1 IS=2)\n", "test.cir:2: .model: model dm: parameter 'IS' is given twice"},
  };
  for (const auto& f : faults) {
    const std::string text = "title\n" + std::string(f.lines) + "R9 a 0 1k\n.op\n.end\n";
    EXPECT_NE(build_error(text).find(f.message), std::string::npos)
        << f.lines << "gave: " << build_error(text);
  }
}

TEST(ModelCards, ModelsInASubcircuitAreItsOwn) {
  // Each subcircuit's dm is its own; the top's serves the top.
  const auto r = run_text("scoped models\n"
                          ".subckt half in out\nD1 in out dm\n.model dm D (is=1e-12)\n.ends\n"
                          "V1 in 0 0.6\nX1 in 0 half\nD2 in 0 dm\n.model dm D (is=1e-16)\n"
                          ".op\n.print op i(v1)\n.end\n");
  const double expected = (1e-12 + 1e-16) * std::expm1(0.6 / vt27) + 2 * 1e-12 * 0.6;
  EXPECT_NEAR(-r.signal(0, "i(v1)").re.at(0), expected, 1e-9 * expected);
}

TEST(DiodeOperatingPoint, ExponentialLawAtAFixedVoltage) {
  // Area 3 and m=2: six diodes in parallel.
  const auto r = run_text("law\nV1 a 0 0.65\nD1 a 0 dm 3 m=2\n.model dm D (IS=1e-14 N=1.2)\n.op\n.print op i(v1)\n.end\n");
  const double expected = 6e-14 * std::expm1(0.65 / (1.2 * vt27)) + 1e-12 * 0.65;
  EXPECT_NEAR(-r.signal(0, "i(v1)").re.at(0), expected, 1e-9 * expected);
}

// IS(T) = IS (T/Tnom)^(XTI/N) exp((T/Tnom - 1) EG / (N kT/q)), at the
// circuit's temperature or the instance's own (ngspice gives the same
// currents to five digits).
TEST(DiodeOperatingPoint, SaturationCurrentFollowsTemperature) {
  const struct {
    const char* options;
    const char* instance;
    double celsius, nominal;
  } cases[] = {{".options temp=75", "", 75, 27}, {"", "TEMP=-20", -20, 27}, {".options temp=50 tnom=40", "", 50, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + c.instance);
    const auto r = run_text(std::string("t\nV1 a 0 0.6\nD1 a 0 dm ") + c.instance + "\n.model dm D (IS=1e-14 N=1.3 XTI=3 EG=1.11)\n" +
                            c.options + "\n.op\n.print op i(v1)\n.end\n");
    const double t = c.celsius + 273.15, tn = c.nominal + 273.15, nvt = 1.3 * 1.380649e-23 * t / 1.602176634e-19;
    const double is = 1e-14 * std::pow(t / tn, 3 / 1.3) * std::exp((t / tn - 1) * 1.11 / nvt);
    const double expected = is * std::expm1(0.6 / nvt) + 1e-12 * 0.6;
    EXPECT_NEAR(-r.signal(0, "i(v1)").re.at(0), expected, 1e-9 * expected);
  }
}

TEST(DiodeOperatingPoint, ClampAndBridgeConvergeFromTheZeroStart) {
  {  // 100 V through 1k into a diode with RS: far forward from v = 0.
    const auto r = run_text("clamp\nV1 in 0 100\nR1 in a 1k\nD1 a 0 dm\n.model dm D (IS=1e-14 RS=5)\n.op\n.print op v(a)\n.end\n");
    const double i = driven_current(100, 1e3, 1e-14, vt27, 5);
    EXPECT_NEAR(r.signal(0, "v(a)").re.at(0), 100 - 1e3 * i, 1e-6);
  }
  {  // A bridge: the source's current through D1, the load and D4; D2 and D3 reversed.
    const auto r = run_text("bridge\nV1 a 0 12\nD1 a p dm\nD2 0 p dm\nD3 m a dm\nD4 m 0 dm\nRL p m 470\n"
                            ".model dm D (IS=4e-15 N=1.9)\n.op\n.print op v(p,m) v(m)\n.end\n");
    const double i = driven_current(12, 470, 4e-15, 1.9 * vt27, 0, 2);
    EXPECT_NEAR(r.signal(0, "v(p,m)").re.at(0), 470 * i, 1e-5);
    EXPECT_NEAR(r.signal(0, "v(m)").re.at(0), 1.9 * vt27 * std::log1p(i / 4e-15), 1e-5);
  }
}

TEST(DiodeSmallSignal, AdmittanceIsItsConductanceAndCapacitance) {
  // 1 mA into the diode: its AC voltage is 1 / (gd + j w (Cj + TT gd)).
  const auto r = run_text("ac\nI1 0 a DC 1m AC 1\nD1 a 0 dm\n.model dm D (IS=1e-14 CJO=10p VJ=2 M=0.5 TT=1n)\n"
                          ".op\n.ac lin 1 1meg 1meg\n.print op v(a)\n.print ac vr(a) vi(a)\n.end\n");
  // At the operating point Newton's method reached (within vntol of the law).
  const double vd = r.signal(0, "v(a)").re.at(0);
  EXPECT_NEAR(vd, vt27 * std::log1p((1e-3 - 1e-12 * vd) / 1e-14), 1e-5);
  const double gd = 1e-14 / vt27 * std::exp(vd / vt27) + 1e-12;
  const double c = 10e-12 / std::sqrt(1 - vd / 2) + 1e-9 * gd;
  const std::complex<double> expected = 1.0 / std::complex<double>(gd, 2 * std::numbers::pi * 1e6 * c);
  EXPECT_NEAR(r.signal(1, "vr(a)").re.at(0), expected.real(), 1e-6 * std::abs(expected));
  EXPECT_NEAR(r.signal(1, "vi(a)").re.at(0), expected.imag(), 1e-6 * std::abs(expected));
}

const char* const peak_detector = R"(peak detector
V1 in 0 SIN(0 5 10k)
D1 in out dpk
C1 out 0 100n
R1 out 0 10k
.model dpk D (IS=2.5n N=1.75 RS=0.6 CJO=4p M=0.33 VJ=0.6 TT=5n BV=100)
.tran 0.2u 400u 0 0.2u
.control
run
wrdata rows.dat v(out)
.endc
.end
)";

TEST(DiodeTransient, PeakDetectorAgreesWithNgspice) {
  if (!ngspice_installed()) GTEST_SKIP() << "ngspice is not installed";
  const peer_run run(peak_detector);
  const auto& ours = run.ours.results.at(0).table;
  const auto& out = column(ours, "v(out)");
  const auto rows = run.rows("rows.dat");
  double worst = 0, largest = 0;
  for (const auto& row : rows) {
    largest = std::max(largest, std::abs(row[1]));
    worst = std::max(worst, std::abs(value_at(ours, out, row[0]) - row[1]));
  }
  ASSERT_GT(rows.size(), 1000u) << "ngspice wrote too few rows; see " << (run.folder.path() / "ngspice.out");
  // The capacitor charges to the peak less the diode's drop and then sags
  // between peaks by about T / (R C) of it.
  EXPECT_GT(largest, 4.0);
  EXPECT_LT(largest, 5.0);
  EXPECT_LT(worst, 1e-3 * largest);
}

}  // namespace

namespace {
// M=m on R, C and L: m elements in parallel, as the admittances say at 1 kHz.
TEST(ParallelCopies, ScaleResistorsCapacitorsAndInductors) {
  const auto r = run_text("m\nV1 a 0 DC 1 AC 1\nR1 a 0 1k m=4\nC1 a 0 1u M=3\nL1 a b 1m m=2\nR2 b 0 1\n"
                          ".ac lin 1 1k 1k\n.print ac vr(a) i(v1)\n.end\n");
  const double w = 2 * std::numbers::pi * 1e3;
  const std::complex<double> y = 4e-3 + std::complex<double>(0, w * 3e-6) + 1.0 / std::complex<double>(1, w * 0.5e-3);
  EXPECT_NEAR(-r.signal(0, "i(v1)").re.at(0), y.real(), 1e-12);
  EXPECT_NEAR(-r.signal(0, "i(v1)").im.at(0), y.imag(), 1e-12);
  EXPECT_NE(build_error("t\nR1 a 0 1k m=0\n.op\n.end\n").find("test.cir:2: r1: M= is a number of elements in parallel"),
            std::string::npos);
}
}  // namespace
