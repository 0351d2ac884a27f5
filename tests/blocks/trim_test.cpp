// sfun trim: the row search against a scan of every pair of codes, and the
// command end to end.
#include "example_parameters.h"
#include "json_io.h"
#include "test_support.h"
#include "trim.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using namespace capfront::test;
using capfront::blocks::block_instance;
using capfront::blocks::block_plugin;
using capfront::blocks::make_double_row;
using capfront::blocks::mx_ptr;
using capfront::sfun::find_trim;
using capfront::sfun::scan_trim;
using capfront::sfun::trim_evaluator;
using capfront::sfun::trim_point;
using capfront::test_support::same_bits;

// One bridge setting for the trim tests. The cases fill it by position, so the order of the
// members matters. step_capacitance goes into the transformer vector, c1, c2 and mode go into the
// block's inputs, and max_code is the largest value either code may take, so a grid has (max_code
// + 1)^2 pairs.
struct operating_point {
  const char* what;
  double step_capacitance, c1, c2, mode;
  int64_t max_code;
};

std::vector<double> row(std::span<const double> values) { return {values.begin(), values.end()}; }

// Arbolin with the given Transformer and TIAs vectors, at the given inputs.
std::unique_ptr<block_instance> front_end(const std::vector<double>& transformer, const std::vector<double>& amplifier,
                                          const std::array<double, 7>& inputs) {
  // The order of these four vectors is the block's parameter order, the same as in params_json
  // below: transformer, amplifier, difference amplifier, and a single 1e-3.
  std::vector<mx_ptr> p;
  p.push_back(make_double_row(transformer));
  p.push_back(make_double_row(amplifier));
  p.push_back(make_double_row(row(diffamp)));
  p.push_back(make_double_row(std::vector<double>{1e-3}));
  auto b = std::make_unique<block_instance>(
      block_plugin::open("Arbolin", capfront::test_support::build_plugin_folders()), std::move(p));
  for (int k = 0; k < 7; ++k) b->set_input(k, inputs[size_t(k)]);
  return b;
}

// Both codes start at 0 here (inputs 4 and 5, counted from 0); the evaluator supplies the codes of
// each pair it tries. Only element 7 of the transformer vector departs from the example
// parameters.
std::unique_ptr<block_instance> front_end(const operating_point& op) {
  auto transformer = row(arbolin_transformer);
  transformer[7] = op.step_capacitance;
  return front_end(transformer, row(tias), {1.0, op.c1, op.c2, op.mode, 0.0, 0.0, 1e-3});
}

capfront::sfun::trim_ports trim_ports(const block_instance& block) {
  return capfront::sfun::trim_ports_of(capfront::blocks::declaration_of(block.plugin()), block);
}

// Where the bridge balances (M1·r1·C1 = M2·r2·C2) for a given code 1: the
// code 2, as a real number, from the divider ratio r = Cd / (Cd + Cp + C).
double balancing_code_2(const operating_point& op, int64_t code_1) {
  // Solves the balance for r2, then inverts r2 = Cd2 / (Cd2 + Cp2 + C2) to get Cd2 and from it the
  // code. With the values of params_json, C1 = 1.1 pF, C2 = 1 pF and code 1 = 0: r1 = 20 / 26.1 =
  // 0.766, r2 = 0.843, Cd2 = 0.843 * 6 / 0.157 = 32.2 pF, so code 2 is about 12.2. It needs a
  // nonzero step and r2 below 1; nearer to 1 the code runs off toward infinity.
  const auto& t = arbolin_transformer;
  const double m1 = t[8] * std::sqrt(t[0] * t[2]), m2 = t[8] * std::sqrt(t[1] * t[2]);
  const double cd1 = t[5] + op.step_capacitance * double(code_1);
  const double r1 = cd1 / (cd1 + t[3] + op.c1);
  const double r2 = m1 * r1 * op.c1 / (m2 * op.c2);
  return (r2 * (t[4] + op.c2) / (1.0 - r2) - t[6]) / op.step_capacitance;
}

// The search evaluates a few codes per row; it must find exactly what
// evaluating every pair finds, codes and output to the last bit.
TEST(Trim, RowSearchFindsWhatAFullScanFinds) {
  const operating_point cases[] = {
      {"worked example, mode 0", 1e-12, 1.1e-12, 1.0e-12, 0, 60},
      {"worked example, mode 1", 1e-12, 1.1e-12, 1.0e-12, 1, 60},
      {"arm 2 heavier", 1e-12, 1.0e-12, 1.3e-12, 0, 60},
      {"balance beyond the grid: optimum on its edge", 1e-12, 2.0e-12, 1.0e-12, 0, 20},
      {"fine steps over a long grid", 0.05e-12, 1.04e-12, 1.0e-12, 0, 200},
      {"negative step", -0.1e-12, 1.0e-12, 1.2e-12, 1, 60},
      {"no step capacitance: every pair the same", 0.0, 1.1e-12, 1.0e-12, 0, 30},
      {"a grid too short for the search", 1e-12, 1.1e-12, 1.0e-12, 0, 9},
  };
  for (const auto& op : cases) {
    SCOPED_TRACE(op.what);
    auto block = front_end(op);
    trim_evaluator evaluate(*block, trim_ports(*block));
    const trim_point found = find_trim(evaluate, op.max_code);
    // Taken before the scan, which goes through the same evaluator, so that the scan's own
    // evaluations stay out of the bound checked below.
    const long long search_hits = evaluate.hits();
    const trim_point scanned = scan_trim(evaluate, op.max_code);
    // Equal codes, not just equal magnitudes: where pairs tie, the search has to settle on the
    // same pair as the scan.
    EXPECT_EQ(found.code_1, scanned.code_1);
    EXPECT_EQ(found.code_2, scanned.code_2);
    EXPECT_TRUE(same_bits(found.magnitude, scanned.magnitude)) << found.magnitude << " vs " << scanned.magnitude;
    EXPECT_TRUE(same_bits(found.output.real(), scanned.output.real()));
    // For 60 codes the bound is 25 * 61 = 1525 hits against 61 * 61 = 3721 pairs, so a full scan
    // would break it. On a grid of 20 it would prove nothing: 441 pairs already lie below 25 * 21
    // = 525.
    if (op.max_code >= 60) {
      EXPECT_LT(search_hits, 25 * (op.max_code + 1));
    }
    if (op.step_capacitance == 0.0) {
      EXPECT_EQ(found.code_1, 0);  // all tie: the smallest codes
      EXPECT_EQ(found.code_2, 0);
    }
  }
}

// The same over operating points drawn at random (a fixed seed): arm and
// divider values, steps of either sign (a pole of the divider ratio may
// fall inside the grid), amplifier gain and pole, both modes.
TEST(Trim, RowSearchFindsWhatAFullScanFindsAtRandomOperatingPoints) {
  // All trials draw from this one generator in sequence, so adding, removing or reordering a draw
  // changes every operating point after it.
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int trial = 0; trial < 100; ++trial) {
    auto t = row(arbolin_transformer);
    // The comma operator evaluates left to right, which fixes which draw goes to which element.
    // The arms scale by 0.5 to 1.5, the two parasitic capacitances by 0 to 3.
    t[0] *= 0.5 + u(rng), t[1] *= 0.5 + u(rng), t[3] *= 3 * u(rng), t[4] *= 3 * u(rng);
    // Divider capacitances of 5 to 45 pF and a step of -1 to 1 pF. A negative step can drive the
    // sum Cd + Cp + C through zero: 5 pF + 5 pF + 1 pF with a step of -1 pF vanishes at code 11,
    // and the ratio changes sign there.
    t[5] = (5 + 40 * u(rng)) * 1e-12, t[6] = (5 + 40 * u(rng)) * 1e-12, t[7] = (u(rng) - 0.5) * 2e-12;
    auto amplifier = row(tias);
    amplifier[4] *= 0.01 + u(rng), amplifier[5] *= 0.1 + 10 * u(rng);
    const double c1 = (0.5 + u(rng)) * 1e-12, c2 = (0.5 + u(rng)) * 1e-12;
    auto front = front_end(t, amplifier, {1.0, c1, c2, double(trial % 2), 0, 0, 1e-3});
    block_instance& block = *front;
    trim_evaluator evaluate(block, trim_ports(block));
    // Grids from 20 to 99, small enough to scan in full: at most 100 * 100 pairs for a trial.
    const int64_t max_code = 20 + trial % 80;
    const trim_point found = find_trim(evaluate, max_code), scanned = scan_trim(evaluate, max_code);
    EXPECT_EQ(found.code_1, scanned.code_1) << "trial " << trial;
    EXPECT_EQ(found.code_2, scanned.code_2) << "trial " << trial;
    EXPECT_TRUE(same_bits(found.magnitude, scanned.magnitude)) << "trial " << trial;
  }
}

// Where the balance lies inside the grid, the optimum sits next to it.
TEST(Trim, OptimumLiesAtTheBridgeBalance) {
  const operating_point op{"worked example", 1e-12, 1.1e-12, 1.0e-12, 0, 255};
  auto block = front_end(op);
  trim_evaluator evaluate(*block, trim_ports(*block));
  const trim_point found = find_trim(evaluate, op.max_code);
  // Code 2 is an integer while the balance is a real number, so the best code can only be one of
  // its neighbours, less than one code away. The balance is taken at the code 1 that was found, as
  // each code 1 has its own balancing code 2.
  EXPECT_LT(std::fabs(double(found.code_2) - balancing_code_2(op, found.code_1)), 1.0);
  EXPECT_LT(found.magnitude, 1e-12);  // 0.6 untrimmed
}

// A large grid stays cheap: a few block hits per code, not per pair.
TEST(Trim, ALargeGridTakesAFewHitsPerCode) {
  // With 100001 codes on each side there are about 1e10 pairs, too many for scan_trim to serve as
  // the reference. The closed form and the four neighbours stand in for it.
  const operating_point op{"fine steps", 0.001e-12, 1.1e-12, 1.0e-12, 0, 100000};
  auto block = front_end(op);
  trim_evaluator evaluate(*block, trim_ports(*block));
  const trim_point found = find_trim(evaluate, op.max_code);
  EXPECT_LT(evaluate.hits(), 25LL * (op.max_code + 1));
  EXPECT_LT(std::fabs(double(found.code_2) - balancing_code_2(op, found.code_1)), 1.0);
  // No neighbour along either code does better.
  for (auto [d1, d2] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}})
    EXPECT_GE(std::abs(evaluate(found.code_1 + d1, found.code_2 + d2)), found.magnitude);
}

// The parameters as the command line takes them, in the block's order. The Monte Carlo test
// overwrites [0][5] and [0][0] of this array with its drawn values.
const std::string params_json =
    R"([[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3],)"
    R"( [1e3, 10e3, 100e3, 10e-9, 100e-12], [0.001]])";

std::string sfun() { return SFUN_PROGRAM; }

// The command's answer agrees with sfun eval at the codes it names.
TEST(Trim, CommandAnswersOneObjectThatEvalConfirms) {
  capfront::test_support::scratch_folder scratch;
  const auto png = scratch.path / "heat.png";
  // The codes given in the inputs are 7 and 7 on purpose: the answer must not depend on them, and
  // "untrimmed" is compared below with eval at codes 0, 0.
  const auto run = capfront::test_support::run_tool(
      sfun() + " trim Arbolin --max-code 40 --params '" + params_json + "' --inputs '[1, 1.1e-12, 1.0e-12, 0, 7, 7, 1e-3]'" +
      " --plot " + png.string());
  ASSERT_EQ(run.status, 0) << run.err;
  // The ordered type keeps the keys as the command printed them; plain nlohmann::json would sort
  // them, and the check of their order would mean nothing.
  const auto answer = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"trim_code_1", "trim_code_2", "front_end_output", "magnitude",
                                            "untrimmed", "per_step"}));
  const int n1 = answer["trim_code_1"], n2 = answer["trim_code_2"];

  // One request of sfun eval, a JSON object on a line of its own, with the two codes in the fifth
  // and sixth inputs.
  auto line = [&](int c1, int c2) {
    return R"({"params": )" + params_json + R"(, "inputs": [1, 1.1e-12, 1.0e-12, 0, )" + std::to_string(c1) + ", " +
           std::to_string(c2) + ", 1e-3]}\n";
  };
  // The order of the requests fixes the meaning of y below: the trimmed point, codes 0 and 0, one
  // step up in code 1, one step up in code 2.
  const auto eval = capfront::test_support::run_tool(
      sfun() + " eval Arbolin", line(n1, n2) + line(0, 0) + line(n1 + 1, n2) + line(n1, n2 + 1));
  std::vector<nlohmann::ordered_json> y;  // of the kind `answer` is: clang finds json == ordered_json ambiguous
  std::istringstream lines(eval.out);
  for (std::string l; std::getline(lines, l);) y.push_back(nlohmann::ordered_json::parse(l)["outputs"][0]);
  ASSERT_EQ(y.size(), 4u) << eval.out << eval.err;
  // Compared exactly, without a tolerance, so both commands have to print their doubles with
  // enough digits to read back unchanged.
  EXPECT_EQ(answer["front_end_output"], y[0]);
  EXPECT_EQ(answer["untrimmed"], y[1]);
  const double re = y[0][0], im = y[0][1];
  EXPECT_EQ(answer["magnitude"].get<double>(), std::abs(std::complex<double>(re, im)));
  // per_step holds the change of the output for one more step of each code, code 1 first, as
  // [real, imaginary]. One part of each is checked: the real part for code 1, the imaginary part
  // for code 2.
  EXPECT_EQ(answer["per_step"][0][0].get<double>(), y[2][0].get<double>() - re);
  EXPECT_EQ(answer["per_step"][1][1].get<double>(), y[3][1].get<double>() - im);

  std::ifstream picture(png, std::ios::binary);
  // Zeroed, so that a picture that was never written fails the comparison instead of leaving it to
  // read indeterminate bytes. The PNG signature starts with a non-text byte, hence the letters
  // from offset 1.
  char magic[8] = {};
  picture.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

TEST(Trim, RefusesWhatItCannotTrim) {
  const std::string inputs = " --inputs '[1, 1.1e-12, 1.0e-12, 0, 0, 0, 1e-3]'";
  // Each refusal must exit with status 2, explain itself on stderr and leave stdout empty, so a
  // caller reading the answer never gets half of one.
  struct refusal {
    std::string arguments, says;
  } cases[] = {
      {"trim Brevane --params '[[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 23e-12, 25e-12, 0.95], [100e-12, 100e-12, 10e-12, "
       "1e-12, 1e5, 1e-3], [1e3, 10e3, 100e3, 10e-9, 100e-12], [0.001]]' --inputs '[1, 1e-12, 1e-12, 0, 1e-3]'",
       "Brevane has no trim inputs: its declaration file "},
      {"trim Arbolin --params '" + params_json + "' --inputs '[1, 1.1e-12, 1.0e-12, 2, 0, 0, 1e-3]'",
       "Arbolin at the operating point: HR/WR Mode Error!"},
      {"trim Arbolin --params '" + params_json + "'" + inputs + " --max-code -1", "--max-code"},
      {"trim Arbolin --params '" + params_json + "' --inputs '[1, \"NaN\", 1.0e-12, 0, 0, 0, 1e-3]'",
       "Arbolin at the operating point: --inputs value 2 ('sense_capacitance_1') is NaN"},
      {"trim Arbolin --params '" + params_json + "' --inputs '[1, 1.1e-12, 1.0e-12, 0, 0, 0, \"NaN\"]'",
       "is NaN; the bridge can be nulled only at finite inputs"},
      {"trim Arbolin --params '[[1]]'" + inputs, "Arbolin expects 4 parameters, 1 given"},
      {"trim Arbolin --params '" + params_json + "' --inputs '[1, 2]'", R"("inputs" must be an array of 7 values)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = capfront::test_support::run_tool(sfun() + " " + c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace

// Each drawn part of a trim Monte Carlo needs the codes the single-part
// command finds for the drawn values; the parts on the edge of the grid, or
// above the balance limit, are the ones counted as unbalanced.
TEST(Trim, MonteCarloTrimsEachDrawnPartAsTheSinglePartCommandDoes) {
  const std::string inputs = "'[1, 1.1e-12, 1.0e-12, 0, 7, 7, 1e-3]'";
  const double limit = 1e-3;
  // Four jobs share the eight runs. Each row is checked from the drawn values it carries itself,
  // so the comparison does not rely on which run a row belongs to.
  const auto mc = capfront::test_support::run_tool(
      sfun() + " trim Arbolin --max-code 40 --params '" + params_json + "' --inputs " + inputs +
      " --mc 8 --seed 4 --jobs 4 --quiet --balance-limit 1e-3 --tolerance transformer.divider1_capacitance=tol=20%" +
      " --tolerance 'transformer.arm1_inductance=gauss(3%, 3)'");
  ASSERT_EQ(mc.status, 0) << mc.err;
  std::istringstream lines(mc.out);
  std::string line;
  std::getline(lines, line);
  ASSERT_EQ(line, "run,transformer.divider1_capacitance,transformer.arm1_inductance,trim_code_1,trim_code_2,magnitude,"
                  "untrimmed_magnitude,failure");
  int unbalanced = 0;
  for (int run = 0; run < 8; ++run) {
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    // The header names eight columns, but getline yields nothing after a final comma. A failed run
    // would fill the eighth cell and stop the test here.
    ASSERT_EQ(cells.size(), 7u) << line;  // the empty failure cell ends the line
    auto params = nlohmann::json::parse(params_json);
    // The drawn values are read back from the row and passed on through dump(), so the exact
    // comparisons below hold only if no digits are lost on the way.
    params[0][5] = std::stod(cells[1]);
    params[0][0] = std::stod(cells[2]);
    const auto one = capfront::test_support::run_tool(sfun() + " trim Arbolin --max-code 40 --params '" +
                                                      params.dump() + "' --inputs " + inputs);
    ASSERT_EQ(one.status, 0) << one.err;
    const auto answer = nlohmann::json::parse(one.out);
    const int n1 = answer["trim_code_1"], n2 = answer["trim_code_2"];
    EXPECT_EQ(std::stoi(cells[3]), n1) << line;
    EXPECT_EQ(std::stoi(cells[4]), n2) << line;
    EXPECT_EQ(std::stod(cells[5]), answer["magnitude"].get<double>()) << line;
    const double re = answer["untrimmed"][0], im = answer["untrimmed"][1];
    EXPECT_EQ(std::stod(cells[6]), std::abs(std::complex<double>(re, im))) << line;
    // A code on the edge counts even when the magnitude is within the limit, since a better code
    // might lie beyond the grid.
    if (n1 == 0 || n1 == 40 || n2 == 0 || n2 == 40 || answer["magnitude"].get<double>() > limit) ++unbalanced;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.substr(0, line.find(" parts")), "cannot balance: " + std::to_string(unbalanced) + " of 8");
  EXPECT_GT(unbalanced, 0);  // the tolerances are wide enough for the edge to matter
  // With all eight unbalanced, the count would no longer show that balanced parts are told apart.
  EXPECT_LT(unbalanced, 8);
}
