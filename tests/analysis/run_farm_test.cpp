/*
 * Runs a function with results known in advance on the farm and checks the table that comes back:
 * its row order, its values and its failure texts. known_run fills a row, throws, or puts a
 * failure text in the row, and each of these must end as one row in the place of its run number.
 * The tables are compared as CSV text when the job count changes, and the last test covers rows of
 * the wrong length and run counts of zero and below.
 */
#include "run_farm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace capfront::analysis;

namespace {

const run_table shape{{"p"}, {"y"}, {}};

// Run i draws p = i / 4 and measures y = 2 i + 1, taking longer for some i;
// runs 5 and 9 throw, run 7 reports its failure without throwing.
void known_run(std::int64_t run, run_row& row) {
  // Set before the throws, so that a failed run still leaves its drawn value in the row: run 5
  // keeps 1.25.
  row.parameters = {run / 4.0};
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (run % 3)));
  if (run == 5) throw std::runtime_error("step too small at t = 1e-6");
  if (run == 9) throw 42;
  if (run == 7) {
    row.failure = "the trim range cannot balance this part";
    return;
  }
  row.measurements = {2.0 * run + 1.0};
}

// As text, NaN cells compare equal, which they would not as doubles.
std::string csv(const run_table& table) {
  std::ostringstream out;
  write_runs_csv(table, out, "a string");
  return out.str();
}

}  // namespace

TEST(RunFarm, FailedRunsAreRecordedAndTheOthersComplete) {
  auto table = run_farm(shape, 12, known_run, {.jobs = 4, .quiet = true, .label = "runs"});
  ASSERT_EQ(table.rows.size(), 12u);
  EXPECT_EQ(table.failed(), 3u);
  for (std::int64_t i = 0; i < 12; ++i) {
    const auto& row = table.rows[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(row.run, i);
    EXPECT_EQ(row.parameters, (std::vector<double>{i / 4.0}));  // kept by failed runs too
    ASSERT_EQ(row.measurements.size(), 1u);
    if (i == 5 || i == 7 || i == 9) {
      EXPECT_TRUE(std::isnan(row.measurements[0]));
    } else {
      EXPECT_EQ(row.measurements[0], 2.0 * i + 1.0);
      EXPECT_EQ(row.failure, "");
    }
  }
  EXPECT_EQ(table.rows[5].failure, "step too small at t = 1e-6");
  EXPECT_EQ(table.rows[7].failure, "the trim range cannot balance this part");
  EXPECT_EQ(table.rows[9].failure, "failed, throwing something that is no exception");
}

TEST(RunFarm, SameTableForAnyJobCount) {
  auto one = csv(run_farm(shape, 30, known_run, {.jobs = 1, .quiet = true, .label = "runs"}));
  for (int jobs : {2, 8, 0, 64}) EXPECT_EQ(csv(run_farm(shape, 30, known_run, {.jobs = jobs, .quiet = true, .label = "runs"})), one) << jobs;
}

TEST(RunFarm, RowsOfTheWrongShapeAndCounts) {
  auto table = run_farm(shape, 2, [](std::int64_t run, run_row& row) {
    row.parameters = {1.0};
    // Run 0 gives one value more than there are names, which is a failure; run 1 gives none, and
    // the gap is filled.
    row.measurements = run == 0 ? std::vector<double>{1.0, 2.0} : std::vector<double>{};
  }, {.jobs = 2, .quiet = true, .label = "runs"});
  EXPECT_EQ(table.rows[0].failure, "gave 1 drawn values and 2 measurements, for 1 and 1 names");
  EXPECT_EQ(table.rows[1].failure, "");  // a measurement it did not make is NaN
  EXPECT_TRUE(std::isnan(table.rows[1].measurements.at(0)));

  EXPECT_TRUE(run_farm(shape, 0, known_run, {.jobs = 0, .quiet = true, .label = "runs"}).rows.empty());
  EXPECT_THROW(run_farm(shape, -1, known_run), std::invalid_argument);
}
