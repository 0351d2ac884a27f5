// The bundled block-diagram examples against the complex form of the chain
// and the figures their READMEs state.
#include "chain_closed_form.h"
#include "diagram_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using namespace capfront::test;

constexpr double reference_phase = 0.7453443942677722;  // as in both models

diagram_run run_example(const std::string& name) {
  diagram_run r;
  r.model = capfront::blocks::read_model(std::string(EXAMPLES_DIR) + "/" + name + "/model.toml", build_plugin_folders);
  r.schedule = capfront::blocks::plan_schedule(r.model);
  r.result = capfront::blocks::run_diagram(r.model, r.schedule);
  return r;
}

TEST(Examples, TheClosedFormReproducesTheWorkedExamples) {
  const cplx y = front_end_phasor(1.0, 1.1e-12, 1.0e-12, 3, 5, 0);
  EXPECT_NEAR(y.real(), 0.5113441455, 1e-10);
  EXPECT_NEAR(y.imag(), -0.2703272888, 1e-10);
  const cplx y1 = front_end_phasor(1.0, 1.1e-12, 1.0e-12, 3, 5, 1);
  EXPECT_NEAR(y1.real(), 0.02446602608, 1e-11);
  EXPECT_NEAR(y1.imag(), -0.03855016949, 1e-11);
  const cplx f = band_pass_phasor(1.0);
  EXPECT_NEAR(f.real(), 0.158273554159, 1e-12);
  EXPECT_NEAR(f.imag(), 0.448661001190, 1e-12);
}

TEST(Examples, MovingMassTheDemodulatedOutputFollowsTheMotion) {
  const auto r = run_example("moving_mass");
  const auto& t = r.result.table.x;
  ASSERT_EQ(t.size(), 4001u);
  const auto& c1 = r.signal("c1.out").re;
  const auto& c2 = r.signal("c2.out").re;
  const auto& trim = r.signal("trim1.out").re;
  const auto& mode = r.signal("mode.out").re;
  const auto& filtered = r.signal("filter.filter_output");
  const auto& demodulated = r.signal("demodulated.out").re;
  for (size_t k = 0; k < t.size(); ++k) {
    const double d = 2e-14 * std::sin(2 * M_PI * 100 * t[k]);
    ASSERT_NEAR(c1[k], 1e-12 + d, 1e-24);
    ASSERT_NEAR(c2[k], 1e-12 - d, 1e-24);
    // The trim code changes at 10 ms and back at 20 ms, the mode at 20 ms.
    ASSERT_EQ(trim[k], t[k] >= 0.01 - 1e-12 && t[k] < 0.02 - 1e-12 ? 6.0 : 5.0) << "t = " << t[k];
    ASSERT_EQ(mode[k], t[k] >= 0.02 - 1e-12 ? 1.0 : 0.0) << "t = " << t[k];
    const cplx expected = band_pass_phasor(front_end_phasor(1.0, c1[k], c2[k], int(trim[k]), 5, int(mode[k])));
    ASSERT_NEAR(filtered.re[k], expected.real(), 1e-12) << "t = " << t[k];
    ASSERT_NEAR(filtered.im[k], expected.imag(), 1e-12) << "t = " << t[k];
    ASSERT_NEAR(demodulated[k], along(expected, reference_phase), 1e-12) << "t = " << t[k];
  }
  // The figures of examples/moving_mass/README.md.
  const struct {
    double time, demodulated;
  } figures[] = {{0.0025, 0.136437}, {0.0075, -0.136437}, {0.0125, 0.163462}, {0.015, 0.0264357},
                 {0.0175, -0.110589}, {0.0225, 0.00935205}, {0.0275, -0.00935205}};
  for (const auto& f : figures) {
    const size_t k = size_t(std::lround(f.time / 1e-5));
    ASSERT_NEAR(t[k], f.time, 1e-15);
    EXPECT_NEAR(demodulated[k], f.demodulated, 5e-6 * std::abs(f.demodulated)) << "t = " << f.time;
  }
}

struct line_fit {
  double slope, intercept, worst_residual;
};

line_fit least_squares(const std::vector<double>& x, const std::vector<double>& y) {
  double mx = 0, my = 0;
  for (size_t k = 0; k < x.size(); ++k) mx += x[k], my += y[k];
  mx /= double(x.size());
  my /= double(y.size());
  double sxy = 0, sxx = 0;
  for (size_t k = 0; k < x.size(); ++k) sxy += (x[k] - mx) * (y[k] - my), sxx += (x[k] - mx) * (x[k] - mx);
  line_fit f{sxy / sxx, my - sxy / sxx * mx, 0.0};
  for (size_t k = 0; k < x.size(); ++k) f.worst_residual = std::max(f.worst_residual, std::abs(y[k] - (f.intercept + f.slope * x[k])));
  return f;
}

TEST(Examples, TransferCurveSensitivityAndLinearityError) {
  const auto r = run_example("transfer_curve");
  const auto& dc = r.signal("difference.out").re;
  const auto& y = r.signal("demodulated.out").re;
  ASSERT_EQ(dc.size(), 1001u);
  EXPECT_NEAR(dc.front(), -0.2e-12, 1e-27);
  EXPECT_NEAR(dc.back(), 0.2e-12, 1e-27);
  std::vector<double> expected;
  for (double d : dc) expected.push_back(along(band_pass_phasor(front_end_phasor(1.0, 1e-12 + d / 2, 1e-12 - d / 2, 5, 5, 0)), reference_phase));
  for (size_t k = 0; k < y.size(); ++k) ASSERT_NEAR(y[k], expected[k], 1e-12) << "row " << k;
  const line_fit run = least_squares(dc, y), closed = least_squares(dc, expected);
  const double span = *std::max_element(y.begin(), y.end()) - *std::min_element(y.begin(), y.end());
  EXPECT_NEAR(run.slope, closed.slope, 1e-9 * closed.slope);
  EXPECT_NEAR(run.worst_residual, closed.worst_residual, 1e-3 * closed.worst_residual);
  // The figures of examples/transfer_curve/README.md.
  EXPECT_NEAR(run.slope * 1e-12, 3.41093, 5e-6);         // V per pF
  EXPECT_NEAR(span, 1.36438, 5e-6);                      // V over the 0.4 pF sweep
  EXPECT_NEAR(100 * run.worst_residual / span, 1.98004e-4, 5e-9);  // linearity error, % of span
}

}  // namespace

namespace {

// The complete model the README documents the format with.
TEST(Examples, TheReadmeModelRunsAsDescribed) {
  std::ifstream in(std::string(EXAMPLES_DIR) + "/../README.md");
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto begin = readme.find("```toml\n");
  ASSERT_NE(begin, std::string::npos);
  const auto end = readme.find("```", begin + 8);
  const auto r = run_model_text(readme.substr(begin + 8, end - begin - 8));
  const auto& t = r.result.table.x;
  const auto& y = r.signal("front_end.front_end_output");
  ASSERT_EQ(t.size(), 51u);
  const cplx stepped = front_end_phasor(1.0, 1.1e-12, 1.0e-12, 5, 5, 0);
  for (size_t k = 0; k < t.size(); ++k) {
    // C1 steps at 2 ms; Rf halves at 3 ms, and the mode-0 gain is proportional to it.
    const cplx expected = k < 20 ? cplx(0.0) : k < 30 ? stepped : 0.5 * stepped;
    EXPECT_NEAR(y.re[k], expected.real(), 1e-12) << "t = " << t[k];
    EXPECT_NEAR(y.im[k], expected.imag(), 1e-12) << "t = " << t[k];
  }
}

}  // namespace

namespace {

// What the moving-mass run's signals are: units from the block declarations
// (a source takes the unit of the input it drives, through a function
// block too), sampled blocks marked discrete, the timed changes as marks.
TEST(Examples, MovingMassSignalsSayWhatTheyAre) {
  const auto r = run_example("moving_mass");
  struct expected {
    const char* name;
    const char* unit;
    bool discrete;
  };
  for (const auto& e : {expected{"c1.out", "F", false}, expected{"trim1.out", "1", true}, expected{"mode.out", "1", true},
                        expected{"front_end.front_end_output", "V", true}, expected{"filter.filter_output", "V", true},
                        expected{"demodulated.out", "V", true}}) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(r.signal(e.name).unit, e.unit);
    EXPECT_EQ(r.signal(e.name).discrete, e.discrete);
  }
  EXPECT_EQ(r.result.table.x_unit, "s");
  std::vector<std::pair<double, std::string>> marks;
  for (const auto& m : r.result.table.marks) marks.emplace_back(m.x, m.label);
  EXPECT_EQ(marks, (std::vector<std::pair<double, std::string>>{
                       {0.01, "trim1.value changed"}, {0.02, "trim1.value changed"}, {0.02, "mode.value changed"}}));
}

// The trim servo: code 2 at 60, C1 = 1.13 pF, C2 = 1.0 pF, mode 0.
TEST(Examples, TrimServoSettlesWithinOneCodeOfTheBestScannedCode) {
  constexpr double phase = -0.48635;
  int best = 0;
  for (int n1 = 1; n1 <= 255; ++n1)
    if (std::abs(front_end_phasor(1.0, 1.13e-12, 1.0e-12, n1, 60, 0)) <
        std::abs(front_end_phasor(1.0, 1.13e-12, 1.0e-12, best, 60, 0)))
      best = n1;
  EXPECT_EQ(best, 9);
  EXPECT_NEAR(std::abs(front_end_phasor(1.0, 1.13e-12, 1.0e-12, 9, 60, 0)), 0.0238040, 5e-8);
  EXPECT_NEAR(std::abs(front_end_phasor(1.0, 1.13e-12, 1.0e-12, 8, 60, 0)), 0.0293255, 5e-8);

  const auto r = run_example("trim_servo");
  const auto& t = r.result.table.x;
  const auto& code = r.signal("code.out").re;
  const auto& error = r.signal("error.out").re;
  ASSERT_EQ(t.size(), 41u);
  double low = 1e9, high = -1e9;
  for (size_t k = 0; k < t.size(); ++k) {
    // The front end applies the whole part of the code it is given.
    const double expected = along(front_end_phasor(1.0, 1.13e-12, 1.0e-12, int(std::floor(code[k])), 60, 0), phase);
    EXPECT_NEAR(error[k], expected, 1e-9) << "t = " << t[k];
    if (t[k] >= 1e-3 - 1e-12) {
      EXPECT_LE(std::abs(code[k] - best), 1.0) << "t = " << t[k];
    }
    if (t[k] >= 2e-3 - 1e-12) low = std::min(low, code[k]), high = std::max(high, code[k]);
  }
  EXPECT_NEAR(code[5], 8.22945, 5e-6);  // t = 0.5 ms
  EXPECT_NEAR(low, 8.87376, 5e-6);
  EXPECT_NEAR(high, 9.16535, 5e-6);
  EXPECT_NEAR(code.back(), 9.03003, 5e-6);
  // The code is a number of steps, as the front end's input declares it,
  // although the gains before it were fed the error in volts.
  EXPECT_EQ(r.signal("code.out").unit, "1");
  EXPECT_EQ(r.signal("error.out").unit, "V");
}

}  // namespace
