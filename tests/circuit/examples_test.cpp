// Every example under examples/ runs through netsim, and what it gives
// matches the figures its README states; those figures in turn match an
// answer derived here on its own (closed forms, phasor solutions).
#include "dorvik_phasors.h"
#include "phasor_fit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace capfront::testing;
using cplx = std::complex<double>;
namespace fs = std::filesystem;

// A netsim result as read from its CSV: names[k] heads column k of every row, and the tests take
// column 0 as the time. Two successive rows may share one time, which is how an event shows.
struct table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  int column(const std::string& name) const {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return static_cast<int>(k);
    // The failure is recorded without stopping the test, and the caller goes on with column 0, so
    // any mismatches that follow come from reading the time as a voltage.
    ADD_FAILURE() << "no column " << name;
    return 0;
  }
};

table run_example(const std::string& name) {
  const fs::path out = capfront::test_support::private_temp_folder() / ("example_" + name + ".csv");
  const fs::path netlist = fs::path(EXAMPLES_DIR) / name / (name + ".cir");
  const std::string command = std::string(NETSIM_PROGRAM) + " run --quiet " + netlist.string() + " -o " + out.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  table t;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  // The stringstream holds its own copy of the text, so `line` can be reused for the cells.
  for (std::stringstream s(line); std::getline(s, line, ',');) t.names.push_back(line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    for (std::stringstream s(line); std::getline(s, line, ',');) row.push_back(std::stod(line));
    t.rows.push_back(row);
  }
  fs::remove(out);
  return t;
}

// The "NAME = VALUE" lines of the README's expected figures.
std::map<std::string, double> readme_figures(const std::string& name) {
  std::ifstream in(fs::path(EXAMPLES_DIR) / name / "README.md");
  std::map<std::string, double> figures;
  // Only lines indented by exactly four spaces and ending in the number count; a unit after the
  // number makes the line no figure. The name is all the text before the last " = ", and a
  // repeated name keeps its last value.
  const std::regex figure(R"(^    (.+) = ([-+0-9.eE]+)$)");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, figure)) figures[m[1]] = std::stod(m[2]);
  return figures;
}

// y = a cos wt + b sin wt + c over from <= t <= to; the phasor against sin wt.
cplx phasor_of(const table& t, const std::string& name, double f, double from, double to) {
  const int c = t.column(name);
  std::vector<double> times, values;
  for (const auto& r : t.rows)
    if (r[0] >= from && r[0] <= to) {
      times.push_back(r[0]);
      values.push_back(r[c]);
    }
  const cplx x = capfront::test_support::fitted_phasor(times, values, 2.0 * std::numbers::pi * f);
  return x * cplx(0, 1);  // relative to the source's sin wt, whose phasor is -j
}

// In the range -180 to 180. Phases are compared as plain numbers, without wrapping, so the README
// has to state them in this range too.
double degrees(cplx x) { return std::arg(x) * 180.0 / std::numbers::pi; }

// Amplitude and phase of each node, against the README and the independent answer.
void expect_phasors(const std::string& example, const table& t, const std::map<std::string, cplx>& independent,
                    double f, double from, double to) {
  const auto readme = readme_figures(example);
  for (const auto& [node, x] : independent) {
    // A figure the README lacks makes at() throw, which fails the test.
    const double amplitude = readme.at("amplitude " + node), phase = readme.at("phase " + node);
    EXPECT_NEAR(amplitude, std::abs(x), 1e-5 * std::abs(x)) << example << " README " << node;
    EXPECT_NEAR(phase, degrees(x), 1e-3) << example << " README " << node;
    // The run is held to the README's figure, already tied to the independent answer, with a wider
    // tolerance that leaves room for integration and fitting error.
    const cplx y = phasor_of(t, node, f, from, to);
    EXPECT_NEAR(std::abs(y), amplitude, 1e-4 * amplitude) << example << " " << node;
    EXPECT_NEAR(degrees(y), phase, 0.01) << example << " " << node;
  }
}

TEST(Examples, TransformerPortsMatchThePhasorSolution) {
  const double w = 2.0 * std::numbers::pi * 100e3;
  const auto x = dorvik_phasors({1, 1, 0.5, 5, 5, 2, 100, 100, 10, 10, 0.9, 0.8, 0.7}, w, 50.0, 1e3, 100.0);
  // The window is the last ten periods of 100 kHz, late in the run so that the starting transient
  // has died away.
  expect_phasors("transformer", run_example("transformer"),
                 {{"v(p1)", x[d_v1]}, {"v(p2)", x[d_v2]}, {"v(p3)", x[d_v3]}}, 100e3, 0.9e-3, 1e-3);
}

TEST(Examples, CoupledInductorsMatchTheirPhasorSolution) {
  const double w = 2.0 * std::numbers::pi * 10e3, L[3] = {1e-3, 4e-3, 2e-3}, R[3] = {10, 50, 200};
  const double k[3][3] = {{1, 0.9, 0.5}, {0.9, 1, 0.3}, {0.5, 0.3, 1}};
  Eigen::Matrix3cd A;
  // Mesh equations (R + jwM) i = u with M_ij = k_ij sqrt(L_i L_j): between the first two windings
  // 0.9 * sqrt(1 mH * 4 mH) = 1.8 mH. The unit diagonal of k gives each winding its own
  // inductance.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) A(i, j) = cplx(0, w) * k[i][j] * std::sqrt(L[i] * L[j]) + (i == j ? R[i] : 0.0);
  const Eigen::Vector3cd i = A.partialPivLu().solve(Eigen::Vector3cd(1, 0, 0));
  expect_phasors("coupled_inductors", run_example("coupled_inductors"),
                 {{"v(a)", 1.0 - R[0] * i[0]}, {"v(b)", -R[1] * i[1]}, {"v(c)", -R[2] * i[2]}}, 10e3, 4e-3, 5e-3);
}

TEST(Examples, SwitchClosesOnItsRampAndChopsTheRcNode) {
  const auto readme = readme_figures("switch");
  EXPECT_DOUBLE_EQ(readme.at("closing time of s1"), 0.35 / 1e3);
  EXPECT_NEAR(readme.at("v(out) before"), 1.0 / (1.0 + 1e3 * 1e-6), 1e-12);
  EXPECT_NEAR(readme.at("v(out) after"), 2.0 / 1002.0, 1e-12);
  // Levels the chopped node tends to with its switch open and closed, and the time constant of the
  // open state, about 10 us. Over the 50 us open half-period, five time constants, the node rises
  // from `closed` to about 0.99327, short of `open`.
  const double open = 1.0 / (1.0 + 1e-6), closed = 1.0 / 1001.0, tau = 1e-5 / (1.0 + 1e-6);
  EXPECT_NEAR(readme.at("v(rc) before each closing"), open + (closed - open) * std::exp(-50e-6 / tau), 1e-9);
  EXPECT_NEAR(readme.at("v(rc) closed"), closed, 1e-12);

  const auto t = run_example("switch");
  const int out = t.column("v(out)"), rc = t.column("v(rc)");
  int events = 0, closings = 0, ramp_closings = 0;
  for (std::size_t r = 0; r + 1 < t.rows.size(); ++r) {
    // An event is written as two rows at the same time, the state just before and just after it,
    // so exact equality is the test meant here.
    if (t.rows[r][0] != t.rows[r + 1][0]) continue;
    ++events;
    const double when = t.rows[r][0];
    // Only v(out) falling from about 0.999 to 0.002 exceeds this, which tells the ramp's switch
    // from the chopper's events.
    if (std::abs(t.rows[r][out] - t.rows[r + 1][out]) > 0.5) {
      ++ramp_closings;
      EXPECT_NEAR(when, readme.at("closing time of s1"), 1e-12);
      EXPECT_NEAR(t.rows[r][out], readme.at("v(out) before"), 1e-12);
      EXPECT_NEAR(t.rows[r + 1][out], readme.at("v(out) after"), 1e-12);
    }
    // The chopper closes at each rising edge after the first: 50 ns into each period.
    if (when > 1e-4 && std::abs(std::fmod(when, 1e-4) - 5e-8) < 1e-9) {
      EXPECT_NEAR(t.rows[r][rc], readme.at("v(rc) before each closing"), 1e-5) << "t = " << when;
      ++closings;
    }
  }
  EXPECT_EQ(events, readme.at("events"));
  // The edges at 100.05, 200.05, up to 900.05 us; the one at 0.05 us is left out because the
  // capacitor has had no open half-period before it.
  EXPECT_EQ(closings, 9);
  EXPECT_EQ(ramp_closings, 1);
  int inside = 0;
  for (const auto& row : t.rows) {  // well inside a closed half-period the capacitor sits at the closed level
    if (std::abs(row[0] - 0.925e-3) < 1e-12) {
      EXPECT_NEAR(row[rc], readme.at("v(rc) closed"), 1e-9);
      ++inside;
    }
  }
  // Without this count the check above would pass unnoticed if no row fell on 0.925 ms.
  EXPECT_EQ(inside, 1);
}

TEST(Examples, BridgeOutputFollowsItsFeedback) {
  const double w = 2.0 * std::numbers::pi * 100e3, Ca = 10e-12, Cb = 12e-12;
  // Each secondary's load is 1 kohm in parallel with its bridge capacitor, whose far end is taken
  // to be at ground, as the amplifier's feedback holds it.
  const cplx z2 = 1.0 / (1e-3 + cplx(0, w * Ca)), z3 = 1.0 / (1e-3 + cplx(0, w * Cb));
  const auto x = dorvik_phasors({1, 1, 1, 2, 2, 2, 100, 100, 10, 10, 0.95, 0.95, 0.95}, w, 50.0, z2, z3);
  // Current the two capacitors feed into the summing node. Winding 2 has the opposite sense, so v2
  // and v3 nearly cancel and mostly the 2 pF difference remains.
  const cplx imbalance = cplx(0, w) * (Ca * x[d_v2] + Cb * x[d_v3]);
  // With the switch closed, 100 kohm and 50001 ohm in parallel give about 33333.8 ohm, a ratio
  // near 0.33334 to the open state.
  const double rf = 100e3, parallel = 1.0 / (1.0 / rf + 1.0 / 50001.0);
  const auto readme = readme_figures("capacitive_bridge");
  EXPECT_NEAR(readme.at("amplitude v(out) open"), rf * std::abs(imbalance), 1e-5 * rf * std::abs(imbalance));
  EXPECT_NEAR(readme.at("amplitude v(out) closed"), parallel * std::abs(imbalance), 1e-5 * parallel * std::abs(imbalance));
  EXPECT_NEAR(readme.at("ratio"), parallel / rf, 1e-8);

  const auto t = run_example("capacitive_bridge");
  // Twenty periods on each side of the switching; the gap from 0.5 to 0.8 ms keeps the change and
  // its settling out of both fits.
  const double open = std::abs(phasor_of(t, "v(out)", 100e3, 0.3e-3, 0.5e-3));
  const double closed = std::abs(phasor_of(t, "v(out)", 100e3, 0.8e-3, 1e-3));
  EXPECT_NEAR(open, readme.at("amplitude v(out) open"), 1e-3 * open);
  EXPECT_NEAR(closed, readme.at("amplitude v(out) closed"), 1e-3 * closed);
  // An error common to both amplitudes cancels in their ratio, so it can be held tighter than
  // either one.
  EXPECT_NEAR(closed / open, readme.at("ratio"), 1e-4);
}

}  // namespace
