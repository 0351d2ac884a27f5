// The sample clock: hits as whole-number counts, rates merged on one grid.
#include "sample_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using capfront::blocks::max_hits;
using capfront::blocks::rate_fault;
using capfront::blocks::sample_clock;
using capfront::blocks::sample_time_error;
using capfront::blocks::sample_time_fault;

double ulp(double x) { return std::nextafter(x, INFINITY) - x; }

// A million hits of 0.1 s stay within one unit in the last place of the
// exact decimal n/10; a running sum of 0.1 is already 1.3e-6 off at the end.
TEST(SampleClock, AMillionHitsDoNotDrift) {
  sample_clock clock({{0.1, 0.0}});
  double running_sum = 0.0;
  double worst = 0.0;
  for (int64_t n = 0; n <= 1000000; ++n) {
    const double t = clock.next().time;
    const double exact = double(n) / 10.0;  // n/10 correctly rounded
    worst = std::max(worst, std::fabs(t - exact) / ulp(exact == 0.0 ? 1.0 : exact));
    if (n < 1000000) running_sum += 0.1;
  }
  EXPECT_LE(worst, 1.0);
  EXPECT_EQ(clock.hits(0), 1000001);
  EXPECT_EQ(clock.hit_time(0, 1000000), 100000.0);
  EXPECT_GT(std::fabs(running_sum - 100000.0), 1e-6);  // what the clock avoids
}

// Rate a: period 0.1, no offset; rate b: period 0.25, offset 0.1. In units
// of 0.05 s, a hits at 2n and b at 2 + 5k; they meet at 0.1, 0.6, 1.1, ...
// where 6·0.1 and 0.1 + 2·0.25 differ in their last bit as doubles.
TEST(SampleClock, TwoRatesWithOffsetsLandWhereTheyShould) {
  sample_clock clock({{0.1, 0.0}, {0.25, 0.1}});
  ASSERT_NE(6 * 0.1, 0.1 + 2 * 0.25);
  int64_t na = 0, nb = 0;
  for (int64_t unit = 0; unit <= 400; ++unit) {
    const bool a_due = unit % 2 == 0;
    const bool b_due = unit >= 2 && (unit - 2) % 5 == 0;
    if (!a_due && !b_due) continue;
    SCOPED_TRACE(unit);
    const auto& instant = clock.next();
    std::vector<size_t> expected;
    if (a_due) expected.push_back(0);
    if (b_due) expected.push_back(1);
    EXPECT_EQ(instant.rates, expected);
    const double exact = double(unit) / 20.0;
    EXPECT_LE(std::fabs(instant.time - exact), ulp(exact == 0.0 ? 1.0 : exact));
    // Each rate's own hit n is its offset plus n periods.
    if (a_due) {
      EXPECT_EQ(clock.hit_time(0, na), double(na) * 0.1);
    }
    if (b_due) {
      EXPECT_EQ(clock.hit_time(1, nb), 0.1 + double(nb) * 0.25);
    }
    na += a_due;
    nb += b_due;
  }
  EXPECT_EQ(clock.hits(0), na);
  EXPECT_EQ(clock.hits(1), nb);
}

TEST(SampleClock, RefusesRatesItCannotCount) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct bad {
    double period, offset;
    const char* says;
  } cases[] = {
      {inf, 0.0, "finite number above 0"},   {nan, 0.0, "finite number above 0"},
      {0.0, 0.0, "finite number above 0"},   {-0.5, 0.0, "finite number above 0"},
      {1.0, -0.1, "offset"},                 {1.0, 1.0, "offset"},
      {1.0, nan, "offset"},                  {1e300, 0.0, "reach infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.period);
    EXPECT_NE(rate_fault(c.period, c.offset).find(c.says), std::string::npos) << rate_fault(c.period, c.offset);
    EXPECT_THROW(sample_clock({{c.period, c.offset}}), sample_time_error);
  }
  // The largest period whose hits all stay finite is accepted.
  EXPECT_EQ(rate_fault(1e250, 0.0), "");
  // A block may also declare inherited or continuous, but only at offset 0.
  EXPECT_EQ(sample_time_fault(-1.0, 0.0), "");
  EXPECT_EQ(sample_time_fault(0.0, 0.0), "");
  EXPECT_NE(sample_time_fault(-1.0, 0.5), "");
  EXPECT_NE(sample_time_fault(-2.0, 0.0), "");
  // Periods with no common base step cannot share one clock.
  EXPECT_THROW(sample_clock({{1.0, 0.0}, {std::sqrt(2.0), 0.0}}), sample_time_error);
  // Past the last countable hit the clock stops rather than wrap.
  sample_clock one({{1.0, 0.0}});
  EXPECT_THROW(one.hit_time(0, max_hits), sample_time_error);
}

}  // namespace
