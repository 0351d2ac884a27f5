// .meas cards on the analyses of a netlist, against closed forms; .step and
// --mc through netsim run, against the closed form per point and the known
// mean and deviation of a linear function of one Gaussian parameter.
#include "simulation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {
using namespace capfront::circuit;
namespace fs = std::filesystem;

// Each card's values by result name; a failed one maps to its reason.
struct measured {
  std::map<std::string, double> values;
  std::map<std::string, std::string> failures;
};

measured measure_text(const std::string& text) {
  const auto n = parse_netlist(text, "meas.cir");
  const std::vector<fs::path> folders{CAPFRONT_BUILD_PLUGIN_DIR};
  auto c = elaborate(n, folders);
  const auto result = simulate(n, *c, {});
  const auto cards = measure_cards(n, result);
  measured out;
  for (std::size_t k = 0; k < cards.size(); ++k) {
    const auto names = capfront::analysis::result_names(n.measurements[k].spec);
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (cards[k].ok()) out.values[names[j]] = cards[k].values[j];
      else out.failures[names[j]] = cards[k].failure;
    }
  }
  return out;
}

TEST(MeasureCards, RcTimeConstantIsTheSixtyThreePercentTime) {
  // A step into R = 2k, C = 0.5u: v(out) = 1 - exp(-t / tau), tau = 1 ms.
  const auto m = measure_text("rc\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 2k\nC1 out 0 0.5u\n"
                              ".options reltol=1e-7 abstol=1e-14 vntol=1e-10\n.tran 1u 5m\n.print tran v(in)\n"
                              ".meas tran tau WHEN v(out)={1 - exp(-1)}\n.meas tran never WHEN v(out)=2\n"
                              ".meas tran v3 FIND v(out) AT=3m\n.end\n");
  EXPECT_NEAR(m.values.at("tau"), 1e-3, 1e-3 * 1e-4);
  EXPECT_NEAR(m.values.at("v3"), 1 - std::exp(-3.0), 1e-6);
  EXPECT_NE(m.failures.at("never").find("never crosses"), std::string::npos) << m.failures.at("never");
}

TEST(MeasureCards, SineRmsPeakToPeakAndPhasor) {
  // 0.5 + 2 sin(2 pi 1k t + 90 deg): RMS sqrt(0.5^2 + 2^2 / 2) = 1.5 over
  // whole periods, peak-to-peak 4, and the phasor 2 at 90 degrees: the phase
  // of a sine, as the SIN source and .four give it.
  const auto m = measure_text("sine\nV1 a 0 SIN(0.5 2 1k 0 0 90)\nR1 a 0 1k\n"
                              ".options reltol=1e-9 abstol=1e-14 vntol=1e-12\n.tran 1u 3m 0 1u\n"
                              ".meas tran rms RMS v(a) FROM=1m TO=3m\n.meas tran pp PP v(a)\n"
                              ".meas tran fit PHASOR v(a) FREQ=1k FROM=1m TO=3m\n.end\n");
  EXPECT_NEAR(m.values.at("rms"), 1.5, 1e-6);
  EXPECT_NEAR(m.values.at("pp"), 4.0, 1e-9);
  EXPECT_NEAR(m.values.at("fit.mag"), 2.0, 1e-9);
  EXPECT_NEAR(m.values.at("fit.phase"), 90.0, 1e-7);
}

TEST(MeasureCards, AcCornerAndOperatingPoint) {
  // R1 = 1k into C1 = 1u and R2 = 2k: H(f) = (2/3) / (1 + j f / f2) with
  // f2 = 1 / (2 pi (R1 || R2) C1) = 1.5 / (2 pi R1 C1); measured at f2 / 1.5,
  // a point of the sweep, and between points (interpolated linearly).
  const double f2 = 1.5 / (2 * std::numbers::pi * 1e3 * 1e-6), f = f2 / 1.5;
  const auto m = measure_text("lowpass\nV1 in 0 DC 3 AC 1\nR1 in out 1k\nC1 out 0 1u\nR2 out 0 2k\n.op\n"
                              ".ac lin 3 {" + std::to_string(f) + " * 0.5} {" + std::to_string(f) + " * 1.5}\n"
                              ".meas ac mag FIND vm(out) AT={" + std::to_string(f) + "}\n"
                              ".meas ac phase FIND vp(out) AT={" + std::to_string(f) + "}\n"
                              ".meas ac between FIND vdb(out) AT={" + std::to_string(f) + " * 0.75}\n"
                              ".meas op vdc FIND v(out)\n.end\n");
  const double x = 1.0 / 1.5, gain = 2.0 / 3.0;
  auto db = [&](double r) { return 20 * std::log10(gain / std::sqrt(1 + r * r)); };
  EXPECT_NEAR(m.values.at("vdc"), 2.0, 1e-12);
  EXPECT_NEAR(m.values.at("mag"), gain / std::sqrt(1 + x * x), 1e-6);
  EXPECT_NEAR(m.values.at("phase"), -std::atan(x), 2e-6);  // radians
  EXPECT_NEAR(m.values.at("between"), (db(0.5 * x) + db(x)) / 2, 1e-5);
}

TEST(MeasureCards, TheRunsEndAsWindowEnd) {
  // 500 rows of 100 ns end at 4.9999999999999996e-05, an ulp short of 50 us.
  const auto m = measure_text("end\nV1 a 0 2\nR1 a 0 1k\n.tran 100n 50u\n.meas tran avg AVG v(a) FROM=20u TO=50u\n"
                              ".meas tran last FIND v(a) AT=50u\n.end\n");
  EXPECT_NEAR(m.values.at("avg"), 2.0, 1e-12);
  EXPECT_NEAR(m.values.at("last"), 2.0, 1e-12);
}

TEST(MeasureCards, ErrorsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"t\nV1 a 0 1\nR1 a 0 1k\n.op\n.meas op x FIND v(nowhere)\n.end\n", "meas.cir:5: v(nowhere): no node nowhere"},
      {"t\nV1 a 0 1\nR1 a 0 1k\n.op\n.meas tran x MAX v(a)\n.end\n", "meas.cir:5: measurement 'x' needs an analysis"},
      {"t\nV1 a 0 AC 1\nR1 a 0 1k\n.ac dec 1 1 10\n.meas ac x MAX v(a)\n.end\n", "meas.cir:5: .meas: an AC measurement reads a real"},
      {"t\nV1 a 0 1\nR1 a 0 1k\n.op\n.meas op x FOO v(a)\n.end\n", "meas.cir:5: .meas: measurement 'x': 'FOO' is no measurement"},
      {"t\nV1 a 0 1\nR1 a 0 1k\n.op\n.step param r 1 2 1\n.end\n", "meas.cir:5: .step: 'r' is no .param"},
      {"t\nV1 a 0 1\nR1 a 0 1k\n.op\n.tol r9 tol=1%\n.end\n", "meas.cir:5: .tol: 'r9' is no .param"},
      {"t\nV1 a 0 1\nR1 a 0 1k\n.op\n.tol r1 gauss(1%, x)\n.end\n", "meas.cir:5: .tol:"},
  };
  for (const auto& [text, message] : cases) {
    try {
      const auto n = parse_netlist(text, "meas.cir");
      const std::vector<fs::path> folders{CAPFRONT_BUILD_PLUGIN_DIR};
      check_outputs(n, *elaborate(n, folders));
      ADD_FAILURE() << "no error for: " << text;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// ---- netsim run over many runs ---------------------------------------------

struct csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::size_t column(const std::string& name) const {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  }
};

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

struct many_runs {
  int status;
  csv table;
  std::string printed;  // standard output
};

// Runs netsim on the netlist text with `flags`.
many_runs netsim_table(const std::string& name, const std::string& text, const std::string& flags) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "measure_cards";
  fs::create_directories(dir);
  const fs::path file = dir / (name + ".cir"), table = dir / (name + ".csv"), printed = dir / (name + ".out");
  std::ofstream(file) << text;
  const std::string command = std::string(NETSIM_PROGRAM) + " run --quiet " + file.string() + " --table " +
                              table.string() + " " + flags + " >" + printed.string() + " 2>&1";
  const int raw = std::system(command.c_str());
  csv out;
  std::ifstream in(table);
  std::string line;
  if (std::getline(in, line)) out.header = fields(line);
  while (std::getline(in, line)) out.rows.push_back(fields(line));
  std::ifstream text_in(printed);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, std::string(std::istreambuf_iterator<char>(text_in), {})};
}

TEST(NetsimRunMany, StepOverAResistorGivesTauForEachValue) {
  const auto [status, t, printed] = netsim_table("step_rc",
                                        "rc\n.param rval=1k\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out {rval}\nC1 out 0 1u\n"
                                        ".options reltol=1e-7 abstol=1e-14 vntol=1e-10\n.tran 1u 12m\n"
                                        ".meas tran tau WHEN v(out)={1 - exp(-1)}\n.step param rval list 470 1k 2.2k\n"
                                        ".step param unused 1 2 1\n.param unused=0\n.end\n",
                                        "");
  ASSERT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find(".step rval=2200 unused=2\ntau = 0.00220000"), std::string::npos) << printed;
  ASSERT_EQ(t.header, (std::vector<std::string>{"run", "rval", "unused", "tau", "failure"}));
  ASSERT_EQ(t.rows.size(), 6u);  // 3 values times 2, the first sweep slowest
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const double r = std::stod(t.rows[k][1]);
    EXPECT_EQ(r, (std::vector<double>{470, 1000, 2200})[k / 2]);
    EXPECT_NEAR(std::stod(t.rows[k][3]), r * 1e-6, r * 1e-6 * 1e-4) << "run " << k;
  }
}

TEST(NetsimRunMany, MonteCarloOfALinearFunctionOfOneGaussian) {
  // v(out) = I R2 with R2 Gaussian, sigma 1 %: mean 1 V, deviation 10 mV.
  const int n = 4000;
  const auto [status, t, printed] = netsim_table("mc_linear",
                                        "current into a resistor\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 gauss(3%, 3)\n"
                                        ".op\n.meas op vout FIND v(out)\n.end\n",
                                        "--mc " + std::to_string(n) + " --seed 11 --limit vout=0.99:1.01");
  ASSERT_EQ(status, 0) << printed;
  ASSERT_EQ(t.header, (std::vector<std::string>{"run", "r2", "vout", "failure"}));
  ASSERT_EQ(t.rows.size(), static_cast<std::size_t>(n));
  double sum = 0, squares = 0;
  for (const auto& row : t.rows) {
    const double v = std::stod(row[2]);
    EXPECT_NEAR(v, 1e-3 * std::stod(row[1]), 1e-12);
    sum += v;
  }
  const double mean = sum / n;
  for (const auto& row : t.rows) squares += (std::stod(row[2]) - mean) * (std::stod(row[2]) - mean);
  const double sd = std::sqrt(squares / (n - 1));
  // Four standard errors: of the mean sigma/sqrt(n), of the deviation about sigma/sqrt(2n).
  EXPECT_NEAR(mean, 1.0, 4 * 0.01 / std::sqrt(n));
  EXPECT_NEAR(sd, 0.01, 4 * 0.01 / std::sqrt(2.0 * n));
  // Within one sigma: P(|Z| < 1) = erf(1 / sqrt 2), give or take four binomial errors.
  const auto at = printed.find("vout: ");
  ASSERT_NE(at, std::string::npos) << printed;
  const auto yield_at = printed.find("yield = ", at);
  ASSERT_NE(yield_at, std::string::npos) << printed;
  const double p = std::erf(1 / std::sqrt(2.0));
  EXPECT_NEAR(std::stod(printed.substr(yield_at + 8)), p, 4 * std::sqrt(p * (1 - p) / n)) << printed;
}

TEST(NetsimRunMany, EveryKindOfToleranceReachesTheCircuit) {
  // v(out) = 1 mA times the resistance: a .param through an expression, an
  // element's value, a component parameter.
  const std::pair<const char*, const char*> cases[] = {
      {".param rh=500\nR2 out 0 {2 * rh}\n.tol rh tol=10%\n", "2"},
      {"R2 out 0 1k\n.tol r2 tol=10%\n", "1"},
      {"N2 out 0 Galdry R=1k\n.tol n2.r gauss(10%, 2)\n", "1"},
  };
  for (const auto& [lines, factor] : cases) {
    const auto [status, t, printed] = netsim_table("mc_kinds", std::string("kinds\nI1 0 out 1m\n") + lines +
                                                                    ".op\n.meas op vout FIND v(out)\n.end\n",
                                                   "--mc 5 --seed 3");
    ASSERT_EQ(status, 0) << printed;
    ASSERT_EQ(t.rows.size(), 5u) << lines;
    for (const auto& row : t.rows) {
      const double drawn = std::stod(row[1]), v = std::stod(row[2]);
      EXPECT_NE(drawn, std::string(factor) == "2" ? 500.0 : 1000.0) << lines;
      EXPECT_NEAR(v, 1e-3 * std::stod(factor) * drawn, 1e-12) << lines;
    }
  }
}

}  // namespace
