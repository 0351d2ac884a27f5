// .noise against closed forms: an RC's output noise over the band (kT/C over
// the whole of it), with R an R element and a Galdry component; a divider's
// Thevenin density sqrt(4kT R1||R2) and each resistor's share; a component
// that is not passive left out; and ngspice on the same RC deck.
#include "netlist_run.h"
#include "noise.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <regex>

namespace {

using namespace capfront::circuit;
using capfront::testing::run_text;
constexpr double pi = std::numbers::pi;
constexpr double k_b = 1.380649e-23;

noise_result noise_of(const std::string& text) {
  auto n = parse_netlist(text, "noise.cir");
  auto c = capfront::testing::build(n);
  dae_system dae(*c);
  run_statistics stats;
  for (const auto& a : n.analyses)
    if (a.noise) return run_noise(dae, *a.noise, stats);
  throw std::runtime_error("no .noise");
}

// onoise_total^2 = (2kT / (pi C)) (atan(2 pi f2 R C) - atan(2 pi f1 R C)).
TEST(Noise, RcTotalIsKtOverCOverTheBand) {
  const double r = 1e3, c = 1e-9, f1 = 1e3, f2 = 1e8, t = 300.15;
  const double expected = 2 * k_b * t / (pi * c) * (std::atan(2 * pi * f2 * r * c) - std::atan(2 * pi * f1 * r * c));
  for (const char* resistor : {"R1 in out 1k", "N1 in out Galdry R=1k"}) {
    SCOPED_TRACE(resistor);
    const auto n = noise_of(std::string("rc\nV1 in 0 DC 0 AC 1\n") + resistor +
                            "\nC1 out 0 1n\n.noise v(out) V1 dec 100 1k 100meg\n.end\n");
    EXPECT_NEAR(n.onoise_total * n.onoise_total, expected, 1e-4 * expected);
    // Referred to V1: R's own 4kTR over the band.
    EXPECT_NEAR(n.inoise_total, std::sqrt(4 * k_b * t * r * (f2 - f1)), 1e-9 * n.inoise_total);
    EXPECT_EQ(n.input_unit, "V");
    ASSERT_EQ(n.shares.size(), 1u);
    EXPECT_NEAR(n.shares[0].total, expected, 1e-4 * expected);
  }
}

// The output of R1 = 3k over R2 = 6k: sqrt(4kT R1||R2) at every frequency,
// R1's share R2/(R1+R2) of it squared; noisy=0 silences R1; at 127 degrees
// the density squared grows as T.
TEST(Noise, DividerDensityAndShares) {
  const std::string divider = "div\nV1 in 0 DC 1 AC 1\nR2 out 0 6k\n.noise v(out) V1 lin 3 1k 3k\n";
  for (auto [cards, celsius, r1_noisy] : {std::tuple{"R1 in out 3k\n", 27.0, true},
                                          std::tuple{"R1 in out 3k noisy=0\n", 27.0, false},
                                          std::tuple{"R1 in out 3k\n.temp 127\n", 127.0, true}}) {
    SCOPED_TRACE(cards);
    const auto n = noise_of(divider + cards + ".end\n");
    const double t = celsius + 273.15, parallel = 2e3;
    const double r1_part = 4 * k_b * t / 3e3 * parallel * parallel, r2_part = 4 * k_b * t / 6e3 * parallel * parallel;
    const double density2 = (r1_noisy ? r1_part : 0.0) + r2_part;
    ASSERT_EQ(n.frequency.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(n.onoise[k], std::sqrt(density2), 1e-6 * std::sqrt(density2));  // gmin is 1e-12 S
      EXPECT_NEAR(n.inoise[k], n.onoise[k] * 1.5, 1e-12 * n.onoise[k]);          // the gain is 2/3
    }
    ASSERT_EQ(n.shares.size(), r1_noisy ? 2u : 1u);
    EXPECT_EQ(n.shares.front().name, "r2");  // in netlist order
    EXPECT_NEAR(n.shares.front().total, r2_part * 2e3, 1e-5 * r2_part * 2e3);
    if (r1_noisy) {
      EXPECT_NEAR(n.shares.back().total, r1_part * 2e3, 1e-5 * r1_part * 2e3);
    }
    EXPECT_NEAR(n.onoise_total * n.onoise_total, density2 * 2e3, 1e-5 * density2 * 2e3);
  }
}

// A Galdry of negative resistance has Re Y < 0: left out, with a note; so
// is a negative R element.
TEST(Noise, AComponentThatIsNotPassiveIsLeftOut) {
  const auto n = noise_of("neg\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nR2 out 0 1k\nN1 out 0 Galdry R=-10k\n"
                          ".noise v(out) V1 dec 1 1k 10k\n.end\n");
  ASSERT_EQ(n.notes.size(), 1u);
  EXPECT_NE(n.notes[0].find("n1 is left out of the noise: its admittance is not passive"), std::string::npos)
      << n.notes[0];
  ASSERT_EQ(n.shares.size(), 3u);
  EXPECT_EQ(n.shares[2].total, 0.0);
  const double z = 1 / (1 / 1e3 + 1 / 1e3 - 1 / 1e4);
  EXPECT_NEAR(n.onoise[0], std::sqrt(2 * 4 * k_b * 300.15 / 1e3) * z, 1e-6 * n.onoise[0]);
  const auto r = noise_of("neg\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nR2 out 0 1k\nR3 out 0 -10k\n"
                          ".noise v(out) V1 dec 1 1k 10k\n.end\n");
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0], "r3 is left out of the noise: its resistance is negative");
  EXPECT_NEAR(r.onoise[0], n.onoise[0], 1e-12 * n.onoise[0]);
}

// .meas noise reads the spectra with the forms .meas ac takes: at the
// corner 1/(2 pi RC) the density is sqrt(4kTR / 2); .plot is read as .print.
TEST(Noise, MeasurementsReadTheSpectra) {
  const auto r = run_text("rc\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nC1 out 0 1n\n.noise v(out) V1 dec 100 1k 100meg\n"
                          ".plot noise onoise_spectrum\n.meas noise corner FIND onoise_spectrum AT={1 / (2 * pi * 1u)}\n"
                          ".meas noise low FIND onoise(r1) AT=1k\n.meas noise half WHEN inoise_spectrum=1\n.end\n");
  const auto cards = measure_cards(r.n, r.result);
  ASSERT_EQ(cards.size(), 3u);
  const double flat = std::sqrt(4 * k_b * 300.15 * 1e3);
  EXPECT_NEAR(cards[0].values.at(0), flat / std::sqrt(2.0), 1e-4 * flat);  // interpolated between points
  EXPECT_NEAR(cards[1].values.at(0), flat / std::sqrt(1 + std::pow(2 * pi * 1e3 * 1e-6, 2)), 1e-12 * flat);
  EXPECT_NE(cards[2].failure.find("never crosses 1"), std::string::npos) << cards[2].failure;
  try {
    parse_netlist("rc\nV1 in 0 AC 1\nR1 in 0 1k\n.noise v(in) V1 dec 1 1 10\n.meas noise x FIND v(in) AT=1\n.end\n",
                  "m.cir");
    ADD_FAILURE() << "no error";
  } catch (const netlist_error& e) {
    EXPECT_NE(std::string(e.what()).find("m.cir:5: .meas: a noise measurement reads onoise_spectrum"), std::string::npos)
        << e.what();
  }
  const auto plotted = run_text("p\nV1 a 0 2\nR1 a 0 1k\n.op\n.plot op i(v1)\n.end\n");
  ASSERT_EQ(plotted.result.results.at(0).table.signals.size(), 1u);
  EXPECT_EQ(plotted.signal(0, "i(v1)").re.at(0), -2e-3);
}

TEST(Noise, PowerLawsIntegrateExactly) {
  const std::vector<double> f{1, 10, 100, 1000};
  auto each = [&](auto law) {
    std::vector<double> s;
    for (double x : f) s.push_back(law(x));
    return integrate_density(f, s);
  };
  EXPECT_NEAR(each([](double) { return 2.0; }), 2.0 * 999, 1e-12);
  EXPECT_NEAR(each([](double x) { return 1 / x; }), std::log(1000.0), 1e-12);
  EXPECT_NEAR(each([](double x) { return 1 / (x * x); }), 1 - 1e-3, 1e-12);
}

TEST(Noise, CardErrorsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {".noise i(v1) V1 dec 10 1 1k\n", "noise.cir:4: .noise: the output of .noise is a node voltage"},
      {".noise vm(out) V1 dec 10 1 1k\n", "the output of .noise is a node voltage"},
      {".noise v(out) R1 dec 10 1 1k\n", "'R1' is not an independent V or I source"},
      {".noise v(out) V1 dec 10 1k 1k\n", "fstop must be above fstart"},
      {".noise v(out) V1 lin 10 0 1k\n", "fstart must be positive"},
      {".noise v(out) V1 dec 10 -1 1k\n", "fstart must be positive"},
      {".noise v(out) V1 dec 10 1k\n", "wrong number of fields after v(out)"},
      {".noise v(out) V1 log 10 1 1k\n", "'log' is not dec, oct or lin"},
      {".noise v(out) V1 dec 10 1 1k 2.5\n", "points per summary must be a whole number"},
  };
  for (const auto& [card, message] : cases) {
    SCOPED_TRACE(card);
    try {
      noise_of(std::string("t\nV1 in 0 AC 1\nR1 in out 1k\n") + card + "C1 out 0 1n\n.end\n");
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  try {
    noise_of("t\nV1 in 0 AC 1\nR1 in out 1k\nC1 out 0 1n\n.noise v(out) V9 dec 10 1 1k\n.end\n");
    ADD_FAILURE() << "no error for V9";
  } catch (const elaboration_error& e) {
    EXPECT_NE(std::string(e.what()).find("v9 is no independent V or I source"), std::string::npos) << e.what();
  }
}

// netsim run: the totals and shares on standard output, the spectra in
// out.noise.csv; ngspice's totals on the same deck to its seven digits.
TEST(Noise, NetsimPrintsTotalsWritesSpectraAndAgreesWithNgspice) {
  const capfront::test_support::scratch_folder dir;
  const std::string deck = "rc noise\nV1 in 0 DC 0 AC 1\nR1 in out 1k\nC1 out 0 1n\n.noise v(out) V1 dec 100 1k 100meg\n";
  std::ofstream(dir.path / "rc.cir") << deck << ".end\n";
  const auto r = capfront::test_support::run_tool("cd '" + dir.path.string() + "' && " + NETSIM_PROGRAM +
                                                  " run --quiet rc.cir -o out.csv --report out.html");
  EXPECT_EQ(r.status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("onoise_total = (\\S+)\ninoise_total = (\\S+)\n"))) << r.out;
  const double onoise = std::stod(m[1]), inoise = std::stod(m[2]);
  EXPECT_NE(r.out.find("  r1 "), std::string::npos) << r.out;
  std::ifstream csv(dir.path / "out.noise.csv");
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header, "frequency,onoise_spectrum,inoise_spectrum,onoise(r1)");
  std::ifstream page(dir.path / "out.html");
  const std::string html((std::istreambuf_iterator<char>(page)), {});
  EXPECT_NE(html.find("onoise_total = "), std::string::npos);

  // .pz beside it prints its poles, and the report lists them.
  std::ofstream(dir.path / "both.cir") << deck << ".pz in 0 out 0 vol pz\n.end\n";
  const auto both = capfront::test_support::run_tool("cd '" + dir.path.string() + "' && " + NETSIM_PROGRAM +
                                                     " run --quiet both.cir -o both.csv --report both.html");
  EXPECT_EQ(both.status, 0) << both.err;
  ASSERT_TRUE(std::regex_search(both.out, m, std::regex("pole\\(1\\) = (\\S+), 0\n"))) << both.out;
  EXPECT_NEAR(std::stod(m[1]), -1e6, 1e-6);  // -1/(RC)
  std::ifstream both_page(dir.path / "both.html");
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(both_page)), {}).find("pole(1) = "), std::string::npos);

  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  std::ofstream(dir.path / "ng.cir") << deck << ".control\nrun\nprint onoise_total inoise_total\n.endc\n.end\n";
  std::system(("cd '" + dir.path.string() + "' && ngspice -b ng.cir >ngspice.out 2>&1").c_str());
  std::ifstream out(dir.path / "ngspice.out");
  const std::string text((std::istreambuf_iterator<char>(out)), {});
  ASSERT_TRUE(std::regex_search(text, m, std::regex("onoise_total = (\\S+)"))) << text;
  EXPECT_NEAR(onoise, std::stod(m[1]), 1e-6 * onoise);
  // ngspice's inoise_total of this flat input density runs about a tenth of a
  // decade past fstop (4.5669e-5 at 10 points a decade); netsim's is the
  // integral over the band, checked above against 4kTR (f2 - f1).
  (void)inoise;
}

}  // namespace
