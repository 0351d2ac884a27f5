/*
 * Checks how a .step card becomes a list of sweep values and how several sweeps combine into a
 * grid of runs. The value tests share one helper that parses a card and returns its numbers, so
 * each expectation sets card text against values. The error test calls the parser itself and
 * searches its message for a fragment. The grid test builds its sweeps by hand, without the
 * parser.
 */
#include "plain_numbers.h"
#include "sweep.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;

namespace {

// A failed parse is recorded with the parser's message and gives an empty vector, so tests that
// index the result assert its size first.
std::vector<double> values(std::string_view card) {
  auto s = parse_step(card, plain_numbers);
  EXPECT_TRUE(s) << card << ": " << s.error;
  return s ? s.value->values : std::vector<double>{};
}

}  // namespace

TEST(Sweep, LinearValuesAreStartPlusKSteps) {
  EXPECT_EQ(values(".step param R 1000 10000 1000"),
            (std::vector<double>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}));
  // A running sum of 0.1 would end at 0.9999999999999999; k * 0.1 lands on 1 itself.
  auto tenths = values(".step r 0 1 0.1");
  ASSERT_EQ(tenths.size(), 11u);
  for (std::size_t k = 0; k < tenths.size(); ++k) EXPECT_EQ(tenths[k], k * 0.1) << k;
  EXPECT_EQ(tenths.back(), 1.0);
  EXPECT_EQ(values(".step LIN param vin 5 0 -2.5"), (std::vector<double>{5, 2.5, 0}));
  // The stop is a limit and need not be hit: 1 + 1 = 2 passes 1.5, so the start alone remains.
  EXPECT_EQ(values(".step param c 1 1.5 1"), (std::vector<double>{1}));
  EXPECT_EQ(values(".step param c list 1e-9 2.2e-9 4.7e-9"), (std::vector<double>{1e-9, 2.2e-9, 4.7e-9}));
}

TEST(Sweep, DecadeAndOctaveValuesAreGeometric) {
  auto dec = values(".step dec param f 1 1000 3");
  // Three decades at 3 points each make 9 intervals, so 10 values with both ends.
  ASSERT_EQ(dec.size(), 10u);
  for (std::size_t k = 0; k < dec.size(); ++k) EXPECT_NEAR(dec[k], std::pow(10.0, k / 3.0), 1e-12 * dec[k]) << k;
  auto oct = values(".step oct f 100 800 2");
  // 100 to 800 is three octaves; 2 points in each make 6 intervals and 7 values.
  ASSERT_EQ(oct.size(), 7u);
  EXPECT_NEAR(oct[1], 100 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(oct[6], 800, 1e-10);
}

TEST(Sweep, ParseErrorsNameTheSweep) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto [text, error] : {Case{".step", ".step: names nothing to sweep"},
                             Case{".step param R 1 10", "R: wants start, stop and step, not 2 numbers"},
                             Case{".step param R 1 10 0", "R: the step 0 never gets from 1 to 10"},
                             Case{".step param R 1 10 -1", "the step -1 never gets from 1 to 10"},
                             Case{".step param R 1 1e12 1e-3", "too many values"},
                             Case{".step param R 1 x 1", "R: 'x' is not a number"},
                             Case{".step dec param f 0 100 10", "a decade sweep wants 0 < start <= stop"},
                             Case{".step oct f 1 100 2.5", "points per octave must be a whole number"},
                             Case{".step param R list", "R: the list has no values"},
                             Case{".step dec R list 1 2", "R: a list takes no dec"}}) {
    auto s = parse_step(text, plain_numbers);
    EXPECT_FALSE(s) << text;
    // A fragment is enough, so some cases leave out the parameter name in front.
    EXPECT_NE(s.error.find(error), std::string::npos) << s.error;
  }
}

// Two sweeps nest as loops in the order written: the first varies slowest.
TEST(Sweep, NestedSweepsFormAGrid) {
  sweep_grid grid{{{"r", {1, 2}}, {"c", {10, 20, 30}}}};
  EXPECT_EQ(grid.size(), 6);
  EXPECT_EQ(grid.names(), (std::vector<std::string>{"r", "c"}));
  std::vector<std::vector<double>> points;
  for (std::int64_t run = 0; run < grid.size(); ++run) points.push_back(grid.point(run));
  EXPECT_EQ(points, (std::vector<std::vector<double>>{{1, 10}, {1, 20}, {1, 30}, {2, 10}, {2, 20}, {2, 30}}));
  EXPECT_THROW(grid.point(6), std::out_of_range);
  // A grid without sweeps still counts one run, whose point holds no values.
  EXPECT_EQ(sweep_grid{}.size(), 1);
  EXPECT_TRUE(sweep_grid{}.point(0).empty());
}
