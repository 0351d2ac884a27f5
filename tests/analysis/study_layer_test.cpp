// The study layer's own parts: the plan's numbering and its refusal of a
// draw through zero, rows as bytes between processes, and a run's child
// process whatever it does.
#include "child_process.h"
#include "output_file.h"
#include "plain_numbers.h"
#include "row_codec.h"
#include "study_plan.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;

namespace {

tolerance tol(const char* text) { return *parse_tolerance(text, plain_numbers).value; }

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// Run i is sweep point i / N and draw i % N: every point sees the same parts.
TEST(StudyPlan, RunsAreSweepPointsTimesDraws) {
  sweep_grid grid{{{"a", {1.0, 2.0}}, {"b", {10.0, 20.0, 30.0}}}};
  const std::vector<toleranced_parameter> parts{{"r1", 1e3, tol("tol=5%")}, {"c1", 1e-9, tol("gauss(5%, 3)")}};
  const study_plan plan(grid, parts, 4, 7, {"y"});
  ASSERT_EQ(plan.runs(), 24);
  EXPECT_EQ(plan.shape().parameter_names, (std::vector<std::string>{"a", "b", "r1", "c1"}));
  for (std::int64_t run = 0; run < plan.runs(); ++run) {
    run_row row;
    plan.set_values(run, row);
    auto expected = grid.point(run / 4);
    const auto drawn = draw(parts, 7, run % 4);
    expected.insert(expected.end(), drawn.begin(), drawn.end());
    EXPECT_EQ(bits(row.parameters), bits(expected)) << "run " << run;
    EXPECT_EQ(plan.swept(row).size(), 2u);
    EXPECT_EQ(plan.drawn(row)[0], drawn[0]);
  }
  // Without Monte Carlo the tolerances draw nothing.
  const study_plan sweep_only(grid, parts, std::nullopt, 7, {});
  EXPECT_EQ(sweep_only.runs(), 6);
  EXPECT_EQ(sweep_only.shape().parameter_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_THROW(study_plan(grid, parts, 0, 7, {}), std::invalid_argument);
  EXPECT_THROW(study_plan(grid, parts, std::numeric_limits<std::int64_t>::max() / 3, 7, {}), std::invalid_argument);
}

// A Gaussian at 90 % crosses zero in about 13 % of the draws: exactly those
// runs are refused, naming the part and the value, with the value kept.
TEST(StudyPlan, ADrawThroughZeroIsRefused) {
  for (double nominal : {-1e3, 2.5e-9}) {
    const std::vector<toleranced_parameter> parts{{"r1", nominal, tol("gauss(90%)")}, {"zero", 0.0, tol("gauss(90%)")}};
    const study_plan plan({}, parts, 300, 5, {});
    int refused = 0;
    for (std::int64_t run = 0; run < plan.runs(); ++run) {
      const double drawn = draw(parts, 5, run)[0];
      run_row row;
      const bool crosses = drawn == 0.0 || std::signbit(drawn) != std::signbit(nominal);
      try {
        plan.set_values(run, row);
        EXPECT_FALSE(crosses) << "run " << run << " drew " << drawn;
      } catch (const std::runtime_error& e) {
        ++refused;
        EXPECT_TRUE(crosses) << e.what();
        EXPECT_TRUE(std::string(e.what()).starts_with("'r1' drawn as " + capfront::output::number_text(drawn) +
                                                      " about its nominal " + capfront::output::number_text(nominal)))
            << e.what();
        EXPECT_EQ(row.parameters.at(0), drawn);
      }
    }
    EXPECT_GT(refused, 15);
    EXPECT_LT(refused, 70);
  }
}

// Every double arrives bit for bit: NaN payloads, -0, subnormals.
TEST(RowCodec, RowsRoundTripBitForBit) {
  const double nan_payload = std::bit_cast<double>(0x7ff8000000c0ffeeULL);
  const std::vector<run_row> rows{
      {3, {-0.0, 5e-324, nan_payload}, {std::numeric_limits<double>::infinity(), 0.1}, "", "y = 0.1\n"},
      {-1, {1.0, 2.0, 3.0}, {std::nan(""), -1e308}, std::string("crashed:\0 SIGSEGV\n", 18), ""},
  };
  std::string bytes;
  for (const auto& r : rows) pack_row(r, bytes);
  const auto back = unpack_rows(bytes, 3, 2);
  ASSERT_EQ(back.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(back[k].run, rows[k].run);
    EXPECT_EQ(bits(back[k].parameters), bits(rows[k].parameters));
    EXPECT_EQ(bits(back[k].measurements), bits(rows[k].measurements));
    EXPECT_EQ(back[k].failure, rows[k].failure);
    EXPECT_EQ(back[k].report, rows[k].report);
  }
  EXPECT_THROW(unpack_rows(std::string_view(bytes).substr(0, bytes.size() - 1), 3, 2), std::runtime_error);
  EXPECT_THROW(unpack_rows(bytes, 2, 2), std::runtime_error);
}

// Whatever the child does, the parent gets the outcome and goes on.
TEST(ChildProcess, EveryEndOfAChildIsNamed) {
  struct {
    std::string script;
    std::optional<double> limit;
    std::string result, failure;
  } cases[] = {
      {"printf 'a\\0b' >&3", std::nullopt, std::string("a\0b", 3), ""},
      {"printf partial >&3; echo 'first line' >&2; echo 'plug-in Q crashed' >&2; exit 4", std::nullopt, "",
       "exit 4: plug-in Q crashed"},
      {"exit 1", std::nullopt, "", "exit 1: no message"},
      {"kill -SEGV $$", std::nullopt, "", "crashed: SIGSEGV"},
      {"kill -ABRT $$", std::nullopt, "", "crashed: SIGABRT"},
      {"echo 'standard output is not the result'; printf done >&3", std::nullopt, "done", ""},
      {"exec sleep 20", 0.2, "", "time limit: stopped after 1.2 s (0.2 s and the grace)"},
      // mpirun's variables stay with the parent: the child is a plain start.
      {"printf \"${OMPI_COMM_WORLD_SIZE-unset}\" >&3", std::nullopt, "unset", ""},
  };
  setenv("OMPI_COMM_WORLD_SIZE", "3", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto began = std::chrono::steady_clock::now();
    const std::vector<std::string> command{"sh", "-c", c.script};
    const auto outcome = run_child(command, c.limit);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 5.0);
  }
  unsetenv("OMPI_COMM_WORLD_SIZE");
  const std::vector<std::string> missing{"/no/such/program"};
  EXPECT_EQ(run_child(missing, std::nullopt).failure.substr(0, 30), "cannot start '/no/such/program");
}

}  // namespace
