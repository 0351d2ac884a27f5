// The circuit temperature: resistors follow R(T) = R (1 + tc1 dT + tc2 dT^2)
// from .temp, .options temp= tnom=, an instance's temp= and dtemp=, through
// .dc temp, .step temp and a .temp of several values; components get their
// nodes' temperatures in kelvin. Checked against the closed form of a
// divider and against ngspice on the same deck.
#include "netlist_run.h"
#include "temperature.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace capfront::circuit;
using capfront::testing::run_text;

double law(double r, double tc1, double tc2, double d) { return r * (1 + tc1 * d + tc2 * d * d); }

// v(out) of 1 V over R1 into the parallel of R2, R3 and R4 at T (tnom 20):
// R3 runs 10 degrees warmer (dtemp), R4 sits at 100 degrees (temp=).
double divider(double t) {
  const double r1 = law(1e3, 1e-3, 1e-6, t - 20), r3 = law(1e6, 2e-3, 1e-5, t + 10 - 20), r4 = law(2e6, 1e-3, 0, 80);
  const double g = 1 / 1e3 + 1 / r3 + 1 / r4;
  return (1 / r1) / (1 / r1 + g);
}

const std::string divider_deck = "divider\nV1 in 0 1\nR1 in out 1k tc1=1e-3 tc2=1e-6\nR2 out 0 1k\n"
                                 "R3 out 0 1meg tc=2e-3,1e-5 dtemp=10\nR4 out 0 2meg tc1=1e-3 temp=100\n";

TEST(Temperature, ResistorsFollowTheirLawAtEveryTemperatureCard) {
  struct Case {
    const char* cards;
    double celsius;
  };
  for (auto [cards, celsius] : {Case{".options tnom=20\n", 27.0}, Case{".options tnom=20 temp=-40\n", -40.0},
                                Case{".options tnom=20 temp=50\n.temp 77\n", 77.0},
                                Case{".temp 150\n.options temp=0 tnom=20\n", 150.0}}) {
    SCOPED_TRACE(cards);
    const auto r = run_text(divider_deck + cards + ".op\n.end\n");
    EXPECT_NEAR(r.signal(0, "v(out)").re.at(0), divider(celsius), 1e-15);
  }
  const auto swept = run_text(divider_deck + ".options tnom=20\n.dc temp -20 120 20\n.op\n.end\n");
  const auto& t = swept.result.results.at(0).table;
  ASSERT_EQ(t.rows(), 8u);
  for (std::size_t k = 0; k < t.rows(); ++k) {
    EXPECT_EQ(t.x[k], -20.0 + 20.0 * double(k));
    EXPECT_NEAR(swept.signal(0, "v(out)").re[k], divider(t.x[k]), 1e-15) << "T = " << t.x[k];
  }
  // The sweep leaves the circuit at its own temperature for what follows.
  EXPECT_NEAR(swept.signal(1, "v(out)").re.at(0), divider(27.0), 1e-15);
}

// Galdry asks for p1.Temperature and n1.Temperature (record slots 0 and 2):
// the engine gives the circuit's temperature in kelvin, unless the line does.
TEST(Temperature, ComponentsGetTheirNodesTemperatureInKelvin) {
  auto n = parse_netlist("g\nV1 a 0 1\nN1 a 0 Galdry R=1k\nN2 a 0 Galdry R=1k n1.Temperature=400\n.temp 77\n.op\n.end\n",
                         "g.cir");
  auto c = capfront::testing::build(n);
  const double* first = c->components.at(0).instance->record();
  EXPECT_EQ(first[0], 77 + 273.15);
  EXPECT_EQ(first[2], 77 + 273.15);
  EXPECT_EQ(c->components.at(1).instance->record()[2], 400.0);
  set_circuit_temperature(*c, -10);
  EXPECT_EQ(c->components.at(0).instance->record()[0], -10 + 273.15);
  EXPECT_EQ(c->components.at(1).instance->record()[0], -10 + 273.15);
  EXPECT_EQ(c->components.at(1).instance->record()[2], 400.0);
  EXPECT_EQ(c->components.at(1).instance->record()[4], 1e3);  // R
}

TEST(Temperature, StepTempAndATempListRunOncePerValue) {
  const capfront::test_support::scratch_folder dir;
  for (const char* card : {".temp 0 100", ".step temp list 0 100"}) {
    SCOPED_TRACE(card);
    std::ofstream(dir.path / "s.cir") << divider_deck << ".options tnom=20\n" << card
                                      << "\n.op\n.meas op vout FIND v(out)\n.end\n";
    const auto r = capfront::test_support::run_tool(std::string(NETSIM_PROGRAM) + " run --quiet '" +
                                                    (dir.path / "s.cir").string() + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string step, point, name, eq;
    double value = 0;
    for (double celsius : {0.0, 100.0}) {
      lines >> step >> point >> name >> eq >> value;
      EXPECT_EQ(step + " " + point, ".step temp=" + std::to_string(int(celsius))) << r.out;
      EXPECT_NEAR(value, divider(celsius), 1e-15) << r.out;
    }
  }
}

// .dc over two sweeps, the second the outer loop: V1 against temperature,
// and a resistor's value (R2) against V1; the rows come in blocks of the
// inner sweep, one per outer value. Afterwards the circuit is as written.
TEST(Temperature, NestedDcOverSourcesResistorsAndTemperature) {
  const auto r = run_text(divider_deck + ".options tnom=20\n.dc V1 0 2 1 temp 0 100 50\n.dc R2 1k 3k 1k V1 1 2 1\n.op\n.end\n");
  const auto& t = r.result.results.at(0).table;
  ASSERT_EQ(t.rows(), 9u);
  for (std::size_t k = 0; k < 9; ++k) {
    const double v = double(k % 3), celsius = 50.0 * double(k / 3);
    EXPECT_EQ(t.x[k], v);
    EXPECT_NEAR(r.signal(0, "v(out)").re[k], v * divider(celsius), 1e-15) << k;
  }
  const auto& swept = r.result.results.at(1).table;
  ASSERT_EQ(swept.rows(), 6u);
  EXPECT_EQ(swept.x_name, "r2");
  for (std::size_t k = 0; k < 6; ++k) {
    const double r2 = 1e3 * double(k % 3 + 1), v = double(k / 3 + 1), t27 = 27 - 20;
    const double r1 = law(1e3, 1e-3, 1e-6, t27), r3 = law(1e6, 2e-3, 1e-5, t27 + 10), r4 = law(2e6, 1e-3, 0, 80);
    const double g = 1 / r2 + 1 / r3 + 1 / r4;
    EXPECT_NEAR(r.signal(1, "v(out)").re[k], v * (1 / r1) / (1 / r1 + g), 1e-15) << k;
  }
  EXPECT_NEAR(r.signal(2, "v(out)").re.at(0), divider(27.0), 1e-15);
}

TEST(Temperature, RefusesWhatCannotBe) {
  const std::pair<const char*, const char*> cases[] = {
      {".temp -280\n", "t.cir:3: .temp: .temp -280 is below absolute zero"},
      {".options temp=-300\n", "t.cir:3: .options: temp=-300 is below absolute zero"},
      {".dc temp -300 0 10\n", "t.cir:3: .dc: .dc temp: -300 is below absolute zero"},
      {"R2 a 0 1k temp=-274\n", "t.cir:3: r2: temp=-274 is below absolute zero"},
      {"R2 a 0 1k dtemp=-400\n", "t.cir:3: r2 would be at -373 degrees Celsius, below absolute zero"},
      {"R2 a 0 1k tc1=-0.1\n.temp 40\n", "t.cir:3: r2 has a resistance of -300 at 40 degrees Celsius"},
      {"R2 a 0 1k tc=1m tc1=2m\n", "tc= and tc1= both give tc1"},
      {"R2 a 0 1k tc2=1 tc=1m,2u\n", "tc2= is given twice"},
      {"R2 a 0 1k noisy=2\n", "noisy= is 0 or 1"},
      {"R2 a 0 1k ic=1\n", "unknown parameter 'ic' (R takes M=, tc1=, tc2=, tc=a,b, temp=, dtemp=, noisy=)"},
      {".temp 20\n.temp 30\n", ".temp is given twice"},
      {".temp 1 2\n.step temp list 3 4\n", "'temp' is stepped twice"},
      {".dc V1 0 1 1 V1 0 2 1\n", "'v1' is swept twice"},
      {".dc V1 0 1 1 C1 0 2 1\n", "'C1' is not a V or I source, a resistor, nor temp"},
      {".dc V1 0 1 1 V2 0 2\n", "wrong number of fields"},
      {".dc R9 1 2 1\n", "t.cir:3: .dc sweeps r9, which is no V or I source or resistor of the circuit"},
  };
  for (const auto& [cards, message] : cases) {
    SCOPED_TRACE(cards);
    try {
      const auto n = parse_netlist(std::string("t\nV1 a 0 1\n") + cards + "R1 a 0 1k\n.op\n.end\n", "t.cir");
      simulate(n, *capfront::testing::build(n), {});
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// ngspice on the same deck (tc=a,b written as its tc1= tc2=): its sweep
// prints seven digits.
TEST(Temperature, DcTempSweepAgreesWithNgspice) {
  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  const capfront::test_support::scratch_folder dir;
  std::string deck = divider_deck;
  deck.replace(deck.find("tc=2e-3,1e-5"), 12, "tc1=2e-3 tc2=1e-5");
  std::ofstream(dir.path / "deck.cir") << deck << ".options tnom=20\n.dc temp -20 120 20\n.control\nrun\n"
                                       << "wrdata rows.dat v(out)\n.endc\n.end\n";
  // In batch mode with only a .control block, ngspice exits 1 after writing its rows.
  std::system(("cd '" + dir.path.string() + "' && ngspice -b deck.cir >ngspice.out 2>&1").c_str());
  std::ifstream rows(dir.path / "rows.dat");
  int count = 0;
  for (double t, v; rows >> t >> v; ++count) EXPECT_NEAR(v, divider(t), 1e-9) << "T = " << t;
  EXPECT_EQ(count, 8);
}

}  // namespace
