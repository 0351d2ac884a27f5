/*
 * Checks the reading of tolerance text and the random draws made from it. The parsing tests
 * compare the fields and the error messages. The statistical tests draw many values under a fixed
 * seed and hold them against the known law, with margins of about four standard errors. The
 * remaining tests pin down which draws must be equal and which must differ, and what the check of
 * a parameter list reports.
 */
#include "plain_numbers.h"
#include "tolerance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;

TEST(Tolerance, ParsesUniformGaussAndLots) {
  struct Case {
    const char* text;
    tolerance expected;
  };
  // An expected value lists the shape, the relative amount, the sigma count and the lot. A
  // percentage is stored as a fraction, so 5% becomes 0.05, and a sigma count that is not given
  // reads as 1.
  for (const auto& [text, expected] : {
           Case{"tol=5%", {spread::uniform, 0.05, 1.0, ""}},
           Case{"TOL = 0.01", {spread::uniform, 0.01, 1.0, ""}},
           Case{"gauss(5%, 3)", {spread::gauss, 0.05, 3.0, ""}},
           Case{"gauss(5%, 0.1)", {spread::gauss, 0.05, 0.1, ""}},
           Case{"gauss(5%, 10)", {spread::gauss, 0.05, 10.0, ""}},
           Case{"tol=gauss(2%)", {spread::gauss, 0.02, 1.0, ""}},
           Case{"gauss(10%,2) lot=caps", {spread::gauss, 0.1, 2.0, "caps"}},
           Case{"tol=1% lot = R_net", {spread::uniform, 0.01, 1.0, "R_net"}},
       }) {
    SCOPED_TRACE(text);
    auto tol = parse_tolerance(text, plain_numbers);
    // The checks below dereference the value, so a failed parse has to end the test here.
    ASSERT_TRUE(tol) << tol.error;
    EXPECT_EQ(tol.value->shape, expected.shape);
    EXPECT_DOUBLE_EQ(tol.value->relative, expected.relative);
    EXPECT_EQ(tol.value->sigmas, expected.sigmas);
    EXPECT_EQ(tol.value->lot, expected.lot);
  }
}

TEST(Tolerance, ParseErrorsNameTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The sigma count's limits belong to the range: 0.1 and 10 parse in the test above, while 0.099
  // and 10.01 are refused here.
  for (auto [text, error] : {
           Case{"tol 5%", "tol wants '=' and an amount"},
           Case{"tol=", "no tolerance given"},
           Case{"tol=five", "tolerance 'five' is not a number or a percentage"},
           Case{"tol=-5%", "tolerance '-5%' is negative"},
           Case{"tol=1.5", "tolerance '1.5' is 100 % or more: it would draw parts through zero"},
           Case{"gauss 5%", "gauss wants '('"},
           Case{"gauss(5%, 0)", "the sigma count '0' is not a number from 0.1 to 10"},
           Case{"gauss(5%, 1e-300)", "the sigma count '1e-300' is not a number from 0.1 to 10"},
           Case{"gauss(5%, 0.099)", "the sigma count '0.099' is not a number from 0.1 to 10"},
           Case{"gauss(5%, 10.01)", "the sigma count '10.01' is not a number from 0.1 to 10"},
           Case{"gauss(5%, 3", "gauss( is not closed"},
           Case{"tol=5% lot=", "the lot has no name"},
           Case{"tol=5% seed=3", "'seed=3' is out of place"},
       }) {
    SCOPED_TRACE(text);
    auto tol = parse_tolerance(text, plain_numbers);
    EXPECT_FALSE(tol);
    EXPECT_NE(tol.error.find(error), std::string::npos) << tol.error;
  }
}

// 20000 draws of 1 k +-5 %: all inside the band, both ends reached to within
// a few of its 2000-ths, the mean within 4 sigma of its sampling error.
TEST(Tolerance, UniformDrawsFillTheBandAndNoMore) {
  const toleranced_parameter r{"r1", 1000.0, {spread::uniform, 0.05, 1.0, ""}};
  const int n = 20000;
  double low = 1e300, high = -1e300, sum = 0.0;
  for (int run = 0; run < n; ++run) {
    // Only the run number changes from draw to draw; the list is a span over the single parameter
    // r.
    double v = draw({&r, 1}, 42, run)[0];
    low = std::min(low, v);
    high = std::max(high, v);
    sum += v;
  }
  // The band is half-open: 950 itself may be drawn, 1050 may not.
  EXPECT_GE(low, 950.0);
  EXPECT_LT(high, 1050.0);
  // One 2000th of the band is 0.05. A single draw misses the lowest one with chance 1999/2000, and
  // 20000 draws all miss it with chance about e^-10, or 0.00005.
  EXPECT_LT(low, 950.0 + 100.0 * 5e-4);
  EXPECT_GT(high, 1050.0 - 100.0 * 5e-4);
  // A uniform law of half-width 50 has a deviation of 50/sqrt(3), about 28.9. Divided by
  // sqrt(20000) that is 0.204, so the mean may be off by about 0.82.
  EXPECT_NEAR(sum / n, 1000.0, 4.0 * (50.0 / std::sqrt(3.0)) / std::sqrt(n));
}

// Standard normal draws: P(|z| < 1) = 0.682689..., P(|z| < 2) = 0.954499...
TEST(Tolerance, NormalStreamHasTheNormalLaw) {
  const int n = 100000;
  int within1 = 0, within2 = 0;
  random_stream stream(7, 3, "z");
  for (int k = 0; k < n; ++k) {
    double z = stream.normal();
    within1 += std::abs(z) < 1.0;
    within2 += std::abs(z) < 2.0;
  }
  // Four standard errors of a counted share: about 0.0059 for p = 0.683 and 0.0026 for p = 0.954.
  auto near = [&](double p) { return 4.0 * std::sqrt(p * (1 - p) / n); };
  EXPECT_NEAR(within1 / double(n), 0.6826894921370859, near(0.6826894921370859));
  EXPECT_NEAR(within2 / double(n), 0.9544997361036416, near(0.9544997361036416));
}

// A run's draws hang on (seed, run, name) alone: not on the order of the
// list, nor on which other parameters it holds.
TEST(Tolerance, DrawsDependOnSeedRunAndNameAlone) {
  const tolerance five{spread::gauss, 0.05, 3.0, ""};
  const toleranced_parameter a{"c1.c", 1e-9, five}, b{"r2.r", 1e3, five}, c{"l3.l", 1e-6, five};
  // The second list drops b and reverses the other two, so c1.c is at index 0 in one and 1 in the
  // other.
  std::vector<toleranced_parameter> abc = {a, b, c}, ca = {c, a};
  for (int run : {0, 1, 999}) {
    auto first = draw(abc, 11, run), second = draw(ca, 11, run);
    EXPECT_EQ(first[0], second[1]);
    EXPECT_EQ(first[2], second[0]);
    EXPECT_EQ(draw(abc, 11, run), first);
    EXPECT_NE(draw(abc, 12, run)[0], first[0]);
    EXPECT_NE(draw(abc, 11, run + 1)[0], first[0]);
  }
}

TEST(Tolerance, ALotSharesOneDeviation) {
  const tolerance lot{spread::uniform, 0.05, 1.0, "caps"};
  std::vector<toleranced_parameter> parts = {{"c1.c", 1e-9, lot}, {"c2.c", 4.7e-9, lot},
                                             {"c3.c", 1e-9, {spread::uniform, 0.05, 1.0, ""}}};
  EXPECT_EQ(check_parameters(parts), "");
  bool apart = false;
  for (int run = 0; run < 20; ++run) {
    auto v = draw(parts, 5, run);
    // Dividing by the nominal value leaves the factor the lot shares; the comparison allows for
    // rounding.
    EXPECT_DOUBLE_EQ(v[0] / 1e-9, v[1] / 4.7e-9);
    // c3.c has the same nominal value as c1.c but no lot, so one run in which they differ proves
    // separate deviations.
    apart = apart || v[0] != v[2];
  }
  EXPECT_TRUE(apart);

  parts[1].tol.relative = 0.01;
  EXPECT_EQ(check_parameters(parts), "'c1.c' and 'c2.c' share the lot 'caps' but not its tolerance");
  // Overwriting c2.c also removes the lot conflict, which leaves the repeated name c3.c as the
  // fault to report.
  parts[1] = parts[2];
  EXPECT_EQ(check_parameters(parts), "the parameter 'c3.c' has two tolerances");
}
