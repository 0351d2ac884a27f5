/*
 * Exercises the front-end and band-pass response functions with stored worked numbers, limiting
 * inputs and bit-for-bit comparisons. Small helpers assemble parameter sets from the example
 * tables, and a test that needs a different part alters its own local copy, so the shared tables
 * stay as they are. Both responses return a phasor, as real and imaginary parts, beside a
 * separately computed amplitude, and several tests check that a change reaches one of the two and
 * not the other. Tolerances are used where rounding may differ, and same_bits where a value must
 * not move at all.
 */
#include "band_pass_response.h"
#include "example_parameters.h"
#include "front_end_response.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace {

using namespace capfront::test;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The braces fill bridge_arms by position, so reordering its fields would silently swap parts.
// Elements 5 to 7 of the table are skipped, and the last two values are given here instead of
// being read from it.
bridge_arms example_arms() {
  const auto& t = arbolin_transformer;
  return {t[0], t[1], t[2], t[3], t[4], t[8], 23e-12, 25e-12};
}
tia_stage example_tias() { return {tias[0], tias[1], tias[2], tias[3], tias[4], tias[5]}; }
diffamp_stage example_diffamp() { return {diffamp[0], diffamp[1], diffamp[2], diffamp[3], diffamp[4]}; }

using capfront::test_support::same_bits;

TEST(FrontEndResponse, WorkedExampleInBothModes) {
  const auto arms = example_arms();
  const auto tia = example_tias();
  const auto amp = example_diffamp();
  for (const auto& e : front_end_modes) {
    const front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, e.mode, 1e-3};
    const auto r = front_end_response(&arms, &tia, &amp, &in);
    ASSERT_TRUE(r.mode_valid) << "mode " << e.mode;
    // The tolerance is relative, 5e-10 of the expected value. It takes fabs because a component
    // may be negative, and a negative tolerance could never be met.
    EXPECT_NEAR(r.y_re, e.y_re, 5e-10 * std::fabs(e.y_re)) << "mode " << e.mode;
    EXPECT_NEAR(r.y_im, e.y_im, 5e-10 * std::fabs(e.y_im)) << "mode " << e.mode;
    EXPECT_NEAR(r.amplitude, e.amplitude, 5e-10 * e.amplitude) << "mode " << e.mode;
  }
}

// A mode is cut toward zero and must then be 0 or 1: -0.9999999 gives 0 and 1.99 gives 1, while
// -1.0 and 2.0 are refused. NaN, the infinities and -3e9 have no int value, and converting them is
// undefined in C++, so the range has to be tested on the double.
TEST(FrontEndResponse, ModeRule) {
  struct {
    double m;
    int valid, mode;
  } cases[] = {{0.0, 1, 0},  {0.7, 1, 0},  {-0.5, 1, 0}, {-0.9999999, 1, 0}, {0.9999999, 1, 0},
               {1.0, 1, 1},  {1.99, 1, 1}, {-1.0, 0, 0}, {2.0, 0, 0},        {nan_value, 0, 0},
               {inf, 0, 0},  {-inf, 0, 0}, {1e300, 0, 0}, {-3e9, 0, 0}};
  for (const auto& c : cases) {
    // Starting from -1, which no valid case expects, shows up a call that reports success without
    // writing the mode.
    int mode = -1;
    EXPECT_EQ(front_end_mode(c.m, &mode), c.valid) << "m = " << c.m;
    if (c.valid) {
      EXPECT_EQ(mode, c.mode) << "m = " << c.m;
    }
  }
  // An invalid mode gives a zero phasor and no amplitude.
  const auto arms = example_arms();
  const auto tia = example_tias();
  const auto amp = example_diffamp();
  const front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, 2.0, 1e-3};
  const auto r = front_end_response(&arms, &tia, &amp, &in);
  EXPECT_FALSE(r.mode_valid);
  EXPECT_EQ(r.y_re, 0.0);
  EXPECT_EQ(r.y_im, 0.0);
}

TEST(FrontEndResponse, TrimStepsTruncateAndSaturate) {
  struct {
    double t;
    int32_t steps;
  } cases[] = {{3.0, 3},
               {2.9, 2},
               {-3.7, 3},
               {-0.5, 0},
               {nan_value, 0},
               {inf, INT32_MAX},
               {-inf, INT32_MAX},
               {2147483647.9, INT32_MAX},
               {-2147483647.9, INT32_MAX},
               {-2147483648.0, INT32_MAX},  // its magnitude has no 32-bit form
               {3e9, INT32_MAX},
               {2147483646.5, 2147483646}};
  for (const auto& c : cases) EXPECT_EQ(trim_steps(c.t), c.steps) << "t = " << c.t;
}

TEST(FrontEndResponse, BalancedBridgeOrNoExcitationGivesZeroPhasor) {
  auto arms = example_arms();
  // Balance needs both pairs equal: these two capacitances and the two 1.0e-12 inputs below. The
  // second input keeps 1.1e-12 against 1.0e-12, so its zero comes from the zero excitation alone.
  arms.Cd2 = arms.Cd1;
  const auto tia = example_tias();
  const auto amp = example_diffamp();
  const front_end_inputs balanced = {1.0, 1.0e-12, 1.0e-12, 0.0, 1e-3};
  const front_end_inputs unexcited = {0.0, 1.1e-12, 1.0e-12, 1.0, 1e-3};
  for (const auto& in : {balanced, unexcited}) {
    const auto r = front_end_response(&arms, &tia, &amp, &in);
    EXPECT_EQ(r.y_re, 0.0);
    EXPECT_EQ(r.y_im, 0.0);
  }
}

TEST(FrontEndResponse, ModeZeroIgnoresTheModeOneParts) {
  const auto arms = example_arms();
  const auto tia = example_tias();
  auto amp = example_diffamp();
  const front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, 0.0, 1e-3};
  const auto before = front_end_response(&arms, &tia, &amp, &in);
  amp.Rq = 1.0;
  amp.Cfb = 7e-6;
  const auto after = front_end_response(&arms, &tia, &amp, &in);
  // Comparing bits instead of using a tolerance proves that the changed Rq and Cfb do not enter
  // the mode 0 arithmetic, not merely that their effect is small.
  EXPECT_TRUE(same_bits(before.y_re, after.y_re) && same_bits(before.y_im, after.y_im) &&
              same_bits(before.amplitude, after.amplitude));
  // With no input resistance the gain-times-time-constant form is 0/0.
  amp.R0 = 0.0;
  const auto broken = front_end_response(&arms, &tia, &amp, &in);
  EXPECT_TRUE(std::isnan(broken.y_re) && std::isnan(broken.y_im) && std::isnan(broken.amplitude));
}

// The amplitude in mode 1 squares with the library pow; at this input
// resistance pow(x, 2.0) and x*x differ in the last bit, and so does the result.
TEST(FrontEndResponse, SquaresUseTheLibraryPow) {
  const auto arms = example_arms();
  const auto tia = example_tias();
  auto amp = example_diffamp();
  amp.R0 = 1495.8;
  const front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, 1.0, 1e-3};
  const auto r = front_end_response(&arms, &tia, &amp, &in);

  // Reading the pointer through volatile forces a real call at run time; otherwise the compiler
  // may turn pow(x, 2.0) into x*x and erase the difference under test.
  double (*volatile library_pow)(double, double) = &pow;
  const double w2 = omega * omega;
  // The grouping of these products and sums is part of the check. Floating-point results depend on
  // the order of operations, so an algebraically equal rearrangement could change the last bit and
  // fail the comparison.
  const double Rp = 1.0 / ((1.0 / amp.Rq) + (1.0 / amp.Rf));
  const double Gm = Rp * amp.Cc;
  const double Em = ((amp.R0 * Rp) * amp.Cc) * amp.Cfb;
  const double Fm = (Rp * amp.Cc) * ((amp.R0 / Rp) + (amp.Cfb / amp.Cc));
  const double u = 1.0 - (w2 * Em), v = omega * Fm;
  const double with_pow = ((in.a * omega) * Gm) / std::sqrt(library_pow(u, 2.0) + library_pow(v, 2.0));
  volatile double uu = u, vv = v;
  const double with_product = ((in.a * omega) * Gm) / std::sqrt((uu * uu) + (vv * vv));
  // Guards the test itself: if both forms agreed here, the final check would pass whichever one
  // the response used. Another R0 would then have to be found.
  ASSERT_FALSE(same_bits(with_pow, with_product)) << "this input no longer tells pow from x*x";
  EXPECT_TRUE(same_bits(r.amplitude, with_pow)) << r.amplitude << " vs " << with_pow;
}

band_pass_result filter(double x_re, double x_im, double a, const double* b = bp_filter.data()) {
  return band_pass_response(b, x_re, x_im, a);
}

// The second case turns the input by 90 degrees and doubles a. The phasor 0.158 + 0.449i therefore
// becomes -0.449 + 0.158i, unaffected by a, while the amplitude doubles from -0.476 to -0.952. The
// amplitude carries a sign.
TEST(BandPassResponse, WorkedExample) {
  const struct {
    double x_re, x_im, a, out_re, out_im, amplitude;
  } cases[] = {{1, 0, 1, 0.158273554159, 0.448661001190, -0.475759615704},
               {0, 1, 2, -0.448661001190, 0.158273554159, -0.951519231408}};
  for (const auto& c : cases) {
    const auto r = filter(c.x_re, c.x_im, c.a);
    EXPECT_NEAR(r.out_re, c.out_re, 1e-11);
    EXPECT_NEAR(r.out_im, c.out_im, 1e-11);
    EXPECT_NEAR(r.amplitude, c.amplitude, 1e-11);
  }
  // With unit output gain the amplitude's magnitude is that of the phasor.
  const auto r = filter(1, 0, 1);
  EXPECT_NEAR(std::fabs(r.amplitude), std::hypot(r.out_re, r.out_im), 1e-15);
}

TEST(BandPassResponse, PhasorPathIsLinearAndAmplitudeIgnoresIt) {
  const std::complex<double> x(0.3, -0.2), factor(2.0, -3.0);
  const auto base = filter(x.real(), x.imag(), 1.5);
  // The scaled input is (0.3 - 0.2i)(2 - 3i), about -1.3i, so both the size and the angle of the
  // phasor change while a stays at 1.5.
  const auto scaled = filter((x * factor).real(), (x * factor).imag(), 1.5);
  const auto expected = std::complex<double>(base.out_re, base.out_im) * factor;
  EXPECT_NEAR(scaled.out_re, expected.real(), 1e-12);
  EXPECT_NEAR(scaled.out_im, expected.imag(), 1e-12);
  EXPECT_EQ(scaled.amplitude, base.amplitude);
  EXPECT_NEAR(filter(0, 0, 3).amplitude, 2.0 * base.amplitude, 1e-15);

  const auto zero = filter(0, 0, 0);
  EXPECT_EQ(zero.out_re, 0.0);
  EXPECT_EQ(zero.out_im, 0.0);
  EXPECT_EQ(zero.amplitude, 0.0);
}

TEST(BandPassResponse, UnreadAndOutputGainElements) {
  auto b = bp_filter;
  const auto base = filter(1, 0.5, 1);
  b[9] = 1234.5;
  const auto other = filter(1, 0.5, 1, b.data());
  EXPECT_TRUE(same_bits(base.out_re, other.out_re) && same_bits(base.out_im, other.out_im));
  b[13] = 0.0;
  const auto muted = filter(1, 0.5, 1, b.data());
  EXPECT_EQ(muted.out_re, 0.0);
  EXPECT_EQ(muted.out_im, 0.0);
  // Here b still holds the altered element 9, so this also shows that the amplitude depends on
  // neither that element nor the output gain.
  EXPECT_TRUE(same_bits(muted.amplitude, base.amplitude));
  // A zero shunt resistance shorts the high-pass section; no input
  // resistance makes the low-pass gain infinite.
  b = bp_filter;
  b[0] = 0.0;
  const auto shorted = filter(1, 0.5, 1, b.data());
  EXPECT_EQ(shorted.out_re, 0.0);
  EXPECT_EQ(shorted.amplitude, 0.0);
  b = bp_filter;
  b[5] = 0.0;
  EXPECT_TRUE(std::isnan(filter(1, 0.5, 1, b.data()).out_re));
}

}  // namespace
