// The eight guarded math functions at the edges of their guards.
#include "guarded_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
// The smallest positive double. It is not zero, so it shows whether a guard tests for zero exactly
// or for a range near it.
const double denormal = std::numeric_limits<double>::denorm_min();

// The call text is only a label for failure messages; the result is computed separately beside it,
// so the two have to be changed together.
struct guarded_case {
  std::string call;
  double result;
  double expected;
};

TEST(GuardedMath, EdgeValues) {
  // The floors are computed with the same library functions as the ordinary cases, so they can be
  // compared bit for bit.
  const double log_floor = std::log(2.5e-308);
  const double log10_floor = std::log10(2.5e-308);
  // The cases sit on both sides of each guard. A divisor of zero, whatever its sign, counts as
  // +1e-16, so 1 / -0.0 gives 1e16 and -2 / -0.0 gives -2e16, while a denormal divisor is used as
  // it is and overflows to infinity. The logarithms raise any smaller argument to 2.5e-308,
  // including negative values and -inf. NaN passes through the root, the arc functions, the
  // division and the logarithms, but sign_of turns it into 0.0.
  const guarded_case cases[] = {
      {"signed_sqrt(-4)", signed_sqrt(-4.0), -2.0},
      {"signed_sqrt(4)", signed_sqrt(4.0), 2.0},
      {"signed_sqrt(-0.0)", signed_sqrt(-0.0), -0.0},
      {"signed_sqrt(0.0)", signed_sqrt(0.0), 0.0},
      {"signed_sqrt(-inf)", signed_sqrt(-inf), -inf},
      {"signed_sqrt(NaN)", signed_sqrt(nan), nan},
      {"clamped_asin(2)", clamped_asin(2.0), std::numbers::pi / 2},
      {"clamped_asin(-1)", clamped_asin(-1.0), -std::numbers::pi / 2},
      {"clamped_asin(1)", clamped_asin(1.0), std::asin(1.0)},
      {"clamped_asin(0.5)", clamped_asin(0.5), std::asin(0.5)},
      {"clamped_asin(-inf)", clamped_asin(-inf), std::asin(-1.0)},
      {"clamped_asin(NaN)", clamped_asin(nan), nan},
      {"clamped_acos(-3)", clamped_acos(-3.0), std::numbers::pi},
      {"clamped_acos(1)", clamped_acos(1.0), 0.0},
      {"clamped_acos(5)", clamped_acos(5.0), 0.0},
      {"clamped_acos(0.25)", clamped_acos(0.25), std::acos(0.25)},
      {"clamped_acos(NaN)", clamped_acos(nan), nan},
      {"guarded_divide(1, 0)", guarded_divide(1.0, 0.0), 1e16},
      {"guarded_divide(1, -0)", guarded_divide(1.0, -0.0), 1e16},
      {"guarded_divide(0, 0)", guarded_divide(0.0, 0.0), 0.0},
      {"guarded_divide(-0, 0)", guarded_divide(-0.0, 0.0), -0.0},
      {"guarded_divide(-2, -0)", guarded_divide(-2.0, -0.0), -2e16},
      {"guarded_divide(1, 4)", guarded_divide(1.0, 4.0), 0.25},
      {"guarded_divide(1, NaN)", guarded_divide(1.0, nan), nan},
      {"guarded_divide(1, denormal)", guarded_divide(1.0, denormal), inf},
      {"clamped_log(-5)", clamped_log(-5.0), log_floor},
      {"clamped_log(0)", clamped_log(0.0), log_floor},
      {"clamped_log(-0)", clamped_log(-0.0), log_floor},
      {"clamped_log(denormal)", clamped_log(denormal), log_floor},
      {"clamped_log(-inf)", clamped_log(-inf), log_floor},
      {"clamped_log(2.5e-308)", clamped_log(2.5e-308), log_floor},
      {"clamped_log(1e-307)", clamped_log(1e-307), std::log(1e-307)},
      {"clamped_log(e)", clamped_log(std::numbers::e), 1.0},
      {"clamped_log(NaN)", clamped_log(nan), nan},
      {"clamped_log10(0)", clamped_log10(0.0), log10_floor},
      {"clamped_log10(-1)", clamped_log10(-1.0), log10_floor},
      {"clamped_log10(1000)", clamped_log10(1000.0), 3.0},
      {"clamped_log10(NaN)", clamped_log10(nan), nan},
      {"signed_pow(-8, 1/3)", signed_pow(-8.0, 1.0 / 3.0), -std::pow(8.0, 1.0 / 3.0)},
      {"signed_pow(-2, 2)", signed_pow(-2.0, 2.0), 4.0},
      {"signed_pow(-2, 3)", signed_pow(-2.0, 3.0), -8.0},
      {"signed_pow(1e200, 2)", signed_pow(1e200, 2.0), -inf},
      {"signed_pow(2, 0.5)", signed_pow(2.0, 0.5), std::sqrt(2.0)},
      {"sign_of(-0.0)", sign_of(-0.0), 0.0},
      {"sign_of(0.0)", sign_of(0.0), 0.0},
      {"sign_of(NaN)", sign_of(nan), 0.0},
      {"sign_of(1e-300)", sign_of(1e-300), 1.0},
      {"sign_of(-inf)", sign_of(-inf), -1.0},
  };
  for (const auto& c : cases) {
    // NaN has many bit patterns, so only its being NaN is checked.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(c.result)) << c.call << " gave " << c.result;
    } else {
      // Comparing bits separates -0.0 from 0.0, which matters for signed_sqrt(-0.0) and
      // guarded_divide(-0, 0) on one side and sign_of(-0.0) on the other.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(c.result), std::bit_cast<std::uint64_t>(c.expected))
          << c.call << " gave " << c.result << ", expected " << c.expected;
    }
  }
  // The clamped logarithms' floors, as the frame states them.
  EXPECT_NEAR(clamped_log(0.0), -708.3, 0.05);
  // The table derives its floors from 2.5e-308 itself; these checks tie them to plain decimal
  // numbers as well.
  EXPECT_NEAR(clamped_log10(0.0), -307.6, 0.05);
  // One third is not exact in binary, so the cube root of 8 is compared within a tolerance.
  EXPECT_NEAR(signed_pow(-8.0, 1.0 / 3.0), -2.0, 1e-15);
}

}  // namespace
