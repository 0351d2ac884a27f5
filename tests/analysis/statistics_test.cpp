/*
 * Checks the statistics over a study's runs and the forms they are written in: CSV, MAT file,
 * summary lines, pictures and an HTML page. Small samples with results worked out by hand cover
 * the summary, quantiles and yield, and a Monte Carlo run checks them against theory. Most of the
 * table tests start from three_runs, which builds a new table at each call, so a test may damage
 * its own without touching the others. A NaN stands for a value that a run did not deliver. Files
 * go into a scratch folder.
 */
#include "plain_numbers.h"
#include "run_report.h"
#include "run_table.h"
#include "statistics.h"
#include "study_request.h"
#include "tolerance.h"

#include "output_file.h"
#include "table_writers.h"

#include <gtest/gtest.h>
#include <matio.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;
using capfront::output::output_error;
using capfront::output::scratch_folder;

namespace {

// NaN equals nothing, itself included, so the tests look for it with isnan and not by comparing.
const double not_measured = std::nan("");

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three runs of two drawn parameters and one measurement; the middle one failed.
run_table three_runs() {
  run_table table{{"c1.c", "r1"}, {"t_rise"}, {}};
  // The values are chosen to be hard to write: 0.1 + 0.2 needs 17 digits, -0.0 has a sign to keep,
  // and the failure text holds a comma and quotes.
  table.rows = {{0, {1e-9, 1000.0}, {0.1 + 0.2}, ""},
                {1, {1.05e-9, 990.0}, {not_measured}, "IDA: step too small at t = 1e-6, \"v(out)\" diverged"},
                {2, {0.97e-9, 1010.0}, {-0.0}, ""}};
  return table;
}

}  // namespace

TEST(Statistics, SummaryQuantilesAndYieldOfKnownSamples) {
  // Without the NaN, the eight values sum to 40, so the mean is 5. The squared distances 9 + 1 + 1
  // + 1 + 0 + 0 + 4 + 16 make 32, divided by n - 1 = 7 for the sample deviation.
  const double values[] = {2, 4, not_measured, 4, 4, 5, 5, 7, 9};
  auto s = summarize(values);
  EXPECT_EQ(s.count, 8u);
  EXPECT_EQ(s.missing, 1u);
  EXPECT_DOUBLE_EQ(s.mean, 5.0);
  EXPECT_DOUBLE_EQ(s.deviation, std::sqrt(32.0 / 7.0));
  EXPECT_EQ(s.min, 2.0);
  EXPECT_EQ(s.max, 9.0);

  // Type 7 over 1, 2, 3, 4: h = 3p.
  const double four[] = {4, not_measured, 1, 3, 2};
  struct Case {
    double p, expected;
  };
  // For p = 0.9, h is 2.7: the sorted value at index 2 is 3, and 0.7 of the step to 4 gives 3.7.
  for (auto [p, expected] : {Case{0.0, 1.0}, Case{0.25, 1.75}, Case{0.5, 2.5}, Case{0.9, 3.7}, Case{1.0, 4.0}})
    EXPECT_DOUBLE_EQ(quantile(four, p), expected) << p;
  EXPECT_TRUE(std::isnan(quantile(four, 1.5)));

  // A NaN is a part that fails; a missing bound does not bound.
  EXPECT_DOUBLE_EQ(yield(values, {4.0, 5.0}), 5.0 / 9.0);
  // A value on a bound is inside: 2 and the three 4s pass, of nine. With no bounds at all the NaN
  // still fails, which leaves 8/9.
  EXPECT_DOUBLE_EQ(yield(values, {std::nullopt, 4.0}), 4.0 / 9.0);
  EXPECT_DOUBLE_EQ(yield(values, {}), 8.0 / 9.0);

  // The scatter of a 1 nF part survives its mean (a sum of squares would
  // not): each value is off by half an ulp of 1e-9, about 1e-25.
  const double tiny[] = {1e-9 + 1e-21, 1e-9 + 2e-21, 1e-9 + 3e-21};
  // The squares, near 1e-18, are rounded in steps of about 2e-34, far coarser than the variance of
  // 1e-42 looked for here.
  EXPECT_NEAR(summarize(tiny).deviation, 1e-21, 3e-25);
  const double one[] = {3.0};
  // One value leaves n - 1 = 0 to divide by, so its deviation is NaN and not zero; so is the mean
  // of no values.
  EXPECT_TRUE(std::isnan(summarize(one).deviation));
  EXPECT_TRUE(std::isnan(summarize(std::span<const double>{}).mean));
}

// y = 3 p + 2 with p = 10 +- 6 % at 3 sigma: p has sigma 0.2, so y has mean
// 32 and sigma 0.6. Over N runs the sample mean scatters by 0.6/sqrt(N) and
// the sample deviation by about 0.6/sqrt(2(N - 1)); allow four of each.
TEST(Statistics, MonteCarloOfALinearFunctionOfOneGaussian) {
  const toleranced_parameter p{"p", 10.0, {spread::gauss, 0.06, 3.0, ""}};
  const int n = 4000;
  std::vector<double> y;
  for (int run = 0; run < n; ++run) y.push_back(3.0 * draw({&p, 1}, 2024, run)[0] + 2.0);
  auto s = summarize(y);
  EXPECT_NEAR(s.mean, 32.0, 4 * 0.6 / std::sqrt(n));
  EXPECT_NEAR(s.deviation, 0.6, 4 * 0.6 / std::sqrt(2.0 * (n - 1)));
  // Within one sigma: 68.27 % of the parts; the median at the mean.
  const double within = 0.6826894921370859;
  // The bounds are 32 +- 0.6, one sigma each way. The share of passing parts is binomial, with a
  // standard error of about 0.0074 at 4000 runs, so four of them allow about 0.03.
  EXPECT_NEAR(yield(y, {31.4, 32.6}), within, 4 * std::sqrt(within * (1 - within) / n));
  // The median of Gaussian samples scatters more than their mean, by sqrt(pi/2), about 1.2533.
  EXPECT_NEAR(quantile(y, 0.5), 32.0, 4 * 1.2533 * 0.6 / std::sqrt(n));
}

TEST(RunTable, CsvHasRunDrawnValuesMeasurementsAndFailure) {
  std::ostringstream out;
  write_runs_csv(three_runs(), out, "standard output");
  EXPECT_EQ(out.str(),
            "run,c1.c,r1,t_rise,failure\n"
            "0,1e-09,1000,0.30000000000000004,\n"
            "1,1.05e-09,990,nan,\"IDA: step too small at t = 1e-6, \"\"v(out)\"\" diverged\"\n"
            "2,9.7e-10,1010,-0,\n");

  auto ragged = three_runs();
  // This row no longer has a cell for each column of the header, so the writer must refuse it.
  ragged.rows[2].measurements.clear();
  EXPECT_THROW(write_runs_csv(ragged, out, "standard output"), output_error);
}

TEST(RunTable, MatFileHoldsColumnsAndFailures) {
  scratch_folder folder;
  const auto file = folder.path() / "runs.mat";
  write_runs_mat(three_runs(), file);
  mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(mat, nullptr);
  // Copies the values out before the variable is freed. A name missing from the file gives an
  // empty vector, so the comparisons below fail instead of reading a null pointer.
  auto doubles = [&](const char* name) {
    std::vector<double> values;
    if (matvar_t* v = Mat_VarRead(mat, name)) {
      auto* data = static_cast<const double*>(v->data);
      values.assign(data, data + v->nbytes / sizeof(double));
      Mat_VarFree(v);
    }
    return values;
  };
  EXPECT_EQ(doubles("run"), (std::vector<double>{0, 1, 2}));
  // A MATLAB variable name cannot hold a dot, so the column c1.c is stored as c1_c.
  EXPECT_EQ(doubles("c1_c"), (std::vector<double>{1e-9, 1.05e-9, 0.97e-9}));
  auto t_rise = doubles("t_rise");
  ASSERT_EQ(t_rise.size(), 3u);
  EXPECT_TRUE(std::isnan(t_rise[1]));
  matvar_t* failure = Mat_VarRead(mat, "failure");
  ASSERT_NE(failure, nullptr);
  // The failure texts differ in length, so they are held in a cell array, one cell per run.
  ASSERT_EQ(failure->class_type, MAT_C_CELL);
  std::vector<std::string> texts;
  for (int k = 0; k < 3; ++k) {
    // The cell still belongs to failure, so its text is copied here, before Mat_VarFree below
    // releases it. The text is taken by its byte count, and a cell without data reads as empty.
    matvar_t* cell = Mat_VarGetCell(failure, k);
    texts.emplace_back(cell && cell->data ? std::string(static_cast<const char*>(cell->data), cell->nbytes) : "");
  }
  Mat_VarFree(failure);
  Mat_Close(mat);
  EXPECT_EQ(texts[0], "");
  EXPECT_EQ(texts[1].substr(0, 19), "IDA: step too small");
}

TEST(RunTable, SummaryLinesWithQuantilesAndYield) {
  // Only a low bound: of 1000, 990 and 1010, two reach 995, hence the yield of 2/3 on the r1 line.
  // The columns without limits show no yield.
  auto limits = parse_limits("r1=995:", plain_numbers);
  ASSERT_TRUE(limits) << limits.error;
  const double quantiles[] = {0.5};
  EXPECT_EQ(summary_lines(three_runs(), quantiles, {&*limits.value, 1}),
            "c1.c: n = 3, failed = 0, mean = 1.0066666666666667e-09, sd = 4.0414518843273867e-11, min = 9.7e-10, "
            "max = 1.05e-09, q50% = 1e-09\n"
            "r1: n = 3, failed = 0, mean = 1000, sd = 10, min = 990, max = 1010, q50% = 1000, "
            "yield = 0.6666666666666666 in [995, inf]\n"
            "t_rise: n = 2, failed = 1, mean = 0.15000000000000002, sd = 0.21213203435596428, min = -0, "
            "max = 0.30000000000000004, q50% = 0.15000000000000002\n");
  // Limits for a name that is no column are refused, not passed over.
  named_limits unknown{"gain", {1.0, 2.0}};
  EXPECT_THROW(summary_lines(three_runs(), quantiles, {&unknown, 1}), std::invalid_argument);
}

TEST(RunTable, LimitsParseAndRefuse) {
  auto both = parse_limits("gain=0.9:1.1", plain_numbers);
  ASSERT_TRUE(both);
  EXPECT_EQ(both.value->name, "gain");
  EXPECT_EQ(both.value->bounds.low, 0.9);
  EXPECT_EQ(both.value->bounds.high, 1.1);
  auto high = parse_limits("v(out)=:2.5", plain_numbers);
  ASSERT_TRUE(high);
  EXPECT_FALSE(high.value->bounds.low);
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto [text, error] : {Case{"gain", "write NAME=LOW:HIGH"}, Case{"gain=1", "write NAME=LOW:HIGH"},
                             Case{"gain=:", "give a low bound, a high bound or both"},
                             Case{"gain=x:2", "'x' is not a number"}, Case{"gain=1:y", "'y' is not a number"},
                             Case{"gain=2:1", "the low bound is above the high one"}}) {
    auto parsed = parse_limits(text, plain_numbers);
    EXPECT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
  }
}

// A study picture reads in the column's unit with its prefix, counts as
// whole numbers, and its limits as lines with the yield of all runs (a
// failed one fails) beside them: ten runs from 1 to 10 mV and one failed,
// six of the eleven inside [3 mV, 8.5 mV].
TEST(RunTable, HistogramInUnitsWithItsLimits) {
  std::vector<double> values;
  for (int k = 1; k <= 10; ++k) values.push_back(k * 1e-3);
  values.push_back(not_measured);
  const auto h = histogram_of(values);
  // Bins of 1.8 mV from 1 to 10 mV take two values each; the NaN falls in none, though it still
  // counts in the yield below.
  EXPECT_EQ(h.counts, (std::vector<long>{2, 2, 2, 2, 2}));
  const auto axis = study_axis_of(values, "vend", "V");
  EXPECT_EQ(axis.label, "vend (mV)");
  EXPECT_EQ(study_axis_of(values, "vend", "").label, "vend (×0.001)");
  auto counted = h;
  counted.values = values;
  // The limits are given in volts, but the lines must stand at 3 and 8.5, in the millivolts of the
  // axis.
  const auto gp = histogram_script(counted, axis, limits{3e-3, 8.5e-3}, "vend", "data.txt", "out.png");
  for (const char* part : {"set arrow from 3, graph 0 to 3, graph 1", "set arrow from 8.5, graph 0 to 8.5, graph 1",
                           "set label 'yield 54.5 % in [3 mV, 8.5 mV]'", "set ytics 0, 1\nset format y '%.0f'",
                           "set xlabel 'vend (mV)'", "set xrange [-0.8"})
    EXPECT_NE(gp.find(part), std::string::npos) << part << " in\n" << gp;
}

TEST(RunTable, HistogramAndScatterPngs) {
  scratch_folder folder;
  auto table = three_runs();
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> draw;
  };
  for (const auto& [name, draw] : {
           Case{"histogram", [&](auto& png) { write_histogram(table, "r1", png); }},
           Case{"histogram of one value", [&](auto& png) { write_histogram(table, "t_rise", png, 3); }},
           Case{"scatter", [&](auto& png) { write_scatter(table, "c1.c", "t_rise", png); }},
       }) {
    SCOPED_TRACE(name);
    const auto png = folder.path() / "plot.png";
    draw(png);
    auto bytes = read_file(png);
    ASSERT_GT(bytes.size(), 24u);
    // A PNG file starts with one non-text byte, followed by these three letters.
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    // Each case writes to the same path; without this, a case that drew nothing could pass on the
    // picture before it.
    std::filesystem::remove(png);
  }
  for (const auto& [name, draw] : {
           Case{"no column 'gain'", [&](auto& png) { write_histogram(table, "gain", png); }},
           Case{"no run has values of both", [&](auto& png) {
                  // Runs 0 and 2 are the only ones with a t_rise, so no pair is left to draw. The
                  // table is captured by reference, and the next case relies on this change to
                  // find the column empty: the order of the cases matters.
                  table.rows[0].measurements[0] = table.rows[2].measurements[0] = not_measured;
                  write_scatter(table, "c1.c", "t_rise", png);
                }},
           Case{"'t_rise' has no value to draw", [&](auto& png) { write_histogram(table, "t_rise", png); }},
       }) {
    const auto png = folder.path() / "refused.png";
    try {
      draw(png);
      // Reaching this line means that nothing was thrown. The failure is recorded without leaving
      // the test, so the remaining cases still run.
      ADD_FAILURE() << name << ": drawn";
    } catch (const output_error& e) {
      // The name of the case doubles as the text expected in the message, which must also name the
      // file.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("refused.png"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(png));
  }
}

// The report draws the scatters the tool was asked for by their X,Y=FILE.png
// options, y against x.
TEST(RunTable, ReportDrawsTheScattersOfItsOptions) {
  scratch_folder folder;
  const auto page = folder.path() / "runs.html";
  study_outputs outputs;
  // The option gives r1 as X and t_rise as Y; the second search below would catch the two swapped.
  outputs.scatters.push_back(split_plot_option("r1,t_rise=s.png"));
  write_runs_report({}, three_runs(), outputs, page);
  const std::string html = read_file(page);
  EXPECT_NE(html.find("t_rise against r1"), std::string::npos);
  EXPECT_EQ(html.find("r1 against t_rise"), std::string::npos);
}
