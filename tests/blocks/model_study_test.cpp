// Sweeps and Monte Carlo runs of a block model: each run builds its own
// blocks from the parsed model with its own values, on the farm's threads.
#include "diagram_fixture.h"
#include "model_study.h"
#include "study_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

using namespace capfront;
using namespace capfront::test;

// A constant 2 through a gain of 3, sampled every 0.1 s; its output measured.
const std::string gain_model = R"(connections = ["u.out -> g.in"]
[model]
stop_time = 1
[blocks.u]
type = "constant"
value = 2.0
[blocks.g]
type = "gain"
gain = 3.0
sample_time = 0.1
[log]
signals = ["g.out"]
[measure]
y = "FIND g.out AT=0.55"
)";

sfun::model_study study_in(const std::filesystem::path& model) {
  blocks::toml_file file(model);
  const auto nominal = blocks::build_model(file, build_plugin_folders);
  return sfun::read_study(std::move(file), nominal);
}

sfun::model_study study_of(const std::string& text) { return study_in(write_model(text)); }

// The study's runs on `jobs` threads: `draws` Monte Carlo draws (none: the sweep alone).
analysis::run_table run_all(const sfun::model_study& study, std::optional<std::int64_t> draws, std::uint64_t seed,
                            int jobs) {
  const auto plan = sfun::plan_of(study, draws, seed);
  analysis::study_request request;
  request.jobs = jobs;
  request.quiet = true;
  return analysis::run_study(
      plan, request,
      [&](std::int64_t, analysis::run_row& row) { sfun::run_study_point(study, plan, build_plugin_folders, row); },
      "runs");
}

std::string csv_of(const analysis::run_table& table) {
  std::ostringstream out;
  analysis::write_runs_csv(table, out, "a string");
  return out.str();
}

// y = 2 g with g Gaussian about 3, sigma 2 % (6 % at 3 sigma): the mean 6
// and deviation 0.12 within a few standard errors of N runs.
TEST(ModelStudy, MonteCarloOfAGainHasItsKnownMeanAndDeviation) {
  const auto study = study_of(gain_model + "[tolerance]\n\"g.gain\" = \"gauss(6%, 3)\"\n");
  const auto table = run_all(study, 4000, 11, 8);
  ASSERT_EQ(table.rows.size(), 4000u);
  EXPECT_EQ(table.failed(), 0u);
  const auto gain = table.column("g.gain"), y = table.column("y");
  for (size_t k = 0; k < y.size(); ++k) ASSERT_EQ(y[k], 2.0 * gain[k]) << "run " << k;
  const auto s = analysis::summarize(y);
  const double sigma = 6.0 * 0.02, n = 4000.0;
  EXPECT_NEAR(s.mean, 6.0, 4.0 * sigma / std::sqrt(n));
  EXPECT_NEAR(s.deviation, sigma, 4.0 * sigma / std::sqrt(2.0 * (n - 1.0)));
}

TEST(ModelStudy, TheTableIsTheSameForOneThreadAndEight) {
  const auto study = study_of(gain_model + "[tolerance]\n\"g.gain\" = \"tol=5%\"\n\"u.value\" = \"gauss(1%)\"\n");
  EXPECT_EQ(csv_of(run_all(study, 64, 5, 1)), csv_of(run_all(study, 64, 5, 8)));
}

// The plug-in blocks of every run are set up and hit on eight threads at
// once; a ThreadSanitizer build of this test checks the host layers too.
TEST(ModelStudy, FrontEndPartsDrawnOnEightThreadsGiveTheTableOfOne) {
  const auto study = study_of(front_end_model("1e-3") + R"toml([model]
stop_time = 0.01
[log]
signals = ["front_end.front_end_output"]
[measure]
bridge = "FIND front_end.front_end_output.mag AT=0.005"
[tolerance]
"front_end.transformer.divider1_capacitance" = "tol=1%"
"front_end.tias.tia_open_loop_gain" = "gauss(30%, 3)"
"c1.value" = "gauss(5%, 3)"
)toml");
  const auto one = run_all(study, 48, 3, 1);
  EXPECT_EQ(one.failed(), 0u);
  EXPECT_EQ(csv_of(one), csv_of(run_all(study, 48, 3, 8)));
  const auto bridge = one.column("bridge");
  EXPECT_GT(analysis::summarize(bridge).deviation, 0.0);  // the parts do differ
}

// Nested sweeps, the first slowest; each point is the closed form g u.
TEST(ModelStudy, SweptGainAndInputGiveTheirProduct) {
  const auto study = study_of(gain_model + "[sweep]\n\"g.gain\" = { start = 1, stop = 2, step = 0.25 }\n"
                                           "\"u.value\" = { list = [1, -3] }\n");
  const auto table = run_all(study, std::nullopt, 1, 4);
  ASSERT_EQ(table.parameter_names, (std::vector<std::string>{"g.gain", "u.value"}));
  ASSERT_EQ(table.rows.size(), 10u);
  for (size_t k = 0; k < 10; ++k) {
    const double g = 1.0 + 0.25 * double(k / 2), u = k % 2 ? -3.0 : 1.0;
    EXPECT_EQ(table.rows[k].parameters, (std::vector<double>{g, u}));
    EXPECT_EQ(table.rows[k].measurements, std::vector<double>{g * u});
  }
}

// Points per decade and per octave, as a .step dec or oct gives them:
// start times base^(k / points) up to stop.
TEST(ModelStudy, LogarithmicSweepsTakeTheirPointsPerDecadeOrOctave) {
  const struct {
    std::string sweep;
    std::vector<double> gains;
  } cases[] = {
      {"{ start = 1, stop = 100, dec = 2 }", {1, std::pow(10, 0.5), 10, std::pow(10, 1.5), 100}},
      {"{ start = 0.5, stop = 4, oct = 1 }", {0.5, 1, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sweep);
    const auto table = run_all(study_of(gain_model + "[sweep]\n\"g.gain\" = " + c.sweep + "\n"), std::nullopt, 1, 2);
    ASSERT_EQ(table.rows.size(), c.gains.size());
    for (size_t k = 0; k < c.gains.size(); ++k) {
      EXPECT_NEAR(table.rows[k].parameters.at(0), c.gains[k], 1e-12 * c.gains[k]);
      EXPECT_NEAR(table.rows[k].measurements.at(0), 2 * c.gains[k], 1e-12 * c.gains[k]);
    }
  }
}

// A Monte Carlo over a sweep: run i is point i / N and draw i % N, so every
// point sees the same parts; a lot gives its members one relative deviation.
TEST(ModelStudy, EverySweepPointSeesTheSameDrawsAndALotMovesTogether) {
  const auto study = study_of(gain_model + "[sweep]\n\"u.value\" = { list = [1, 2] }\n"
                                           "[tolerance]\n\"g.gain\" = \"tol=10% lot=parts\"\n"
                                           "\"g.sample_time\" = \"tol=10% lot=parts\"\n");
  const auto table = run_all(study, 3, 8, 4);
  ASSERT_EQ(table.parameter_names, (std::vector<std::string>{"u.value", "g.gain", "g.sample_time"}));
  ASSERT_EQ(table.rows.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    const auto& p = table.rows[k].parameters;
    EXPECT_EQ(p[0], k < 3 ? 1.0 : 2.0);
    EXPECT_EQ(p[1], table.rows[k % 3].parameters[1]);
    EXPECT_NEAR(p[1] / 3.0, p[2] / 0.1, 1e-15);
    EXPECT_EQ(table.rows[k].measurements[0], p[0] * p[1]);
  }
  EXPECT_NE(table.rows[0].parameters[1], table.rows[1].parameters[1]);
}

// A pulse's duty drawn above 1 is refused when its run builds the model:
// that run fails with the reason and its drawn duty; every other runs on.
TEST(ModelStudy, ARefusedDrawFailsItsRunAlone) {
  const auto table = run_all(study_in(std::filesystem::path(TESTS_DIR) / "refused_duty.toml"), 60, 2, 8);
  size_t failed = 0;
  for (const auto& row : table.rows) {
    const double duty = row.parameters[0];
    if (duty > 1.0) {
      ++failed;
      EXPECT_NE(row.failure.find("a pulse's 'duty' is a fraction from 0 to 1"), std::string::npos) << row.failure;
      EXPECT_TRUE(std::isnan(row.measurements[0]));
    } else {
      EXPECT_EQ(row.failure, "") << "run " << row.run;
      EXPECT_FALSE(std::isnan(row.measurements[0])) << "run " << row.run;
    }
  }
  EXPECT_EQ(table.failed(), failed);
  EXPECT_GT(failed, 0u);
  EXPECT_LT(failed, table.rows.size());
  EXPECT_TRUE(table.rows.front().failure.empty() || table.rows.back().failure.empty());
}

// A part of a complex logged signal is measured through its name: SIGNAL.re,
// .im, .mag, .phase (degrees).
TEST(ModelStudy, PartsOfAComplexSignalAreMeasuredByName) {
  output::signal_table table;
  table.signals = {{"z", true, {}, {}}};
  const std::complex<double> z[] = {{3.0, -4.0}};
  table.add_row(0.0, z);
  std::vector<analysis::measurement_spec> cards;
  for (const char* part : {"re", "im", "mag", "phase"})
    cards.push_back(*analysis::parse_measurement(std::string("op ") + part + " FIND z." + part,
                                                 [](std::string_view) { return std::nullopt; }).value);
  const auto m = sfun::measure_all(cards, table);
  EXPECT_EQ(m.values, (std::vector<double>{3.0, -4.0, 5.0, std::atan2(-4.0, 3.0) * 180.0 / std::acos(-1.0)}));
  EXPECT_EQ(m.lines.substr(0, 6), "re = 3");
}

TEST(ModelStudy, FaultsInTheStudyTablesAreNamedWithTheirPlace) {
  struct {
    std::string tables, message;
  } cases[] = {
      {"[tolerance]\n\"g.gian\" = \"tol=1%\"\n", "MODEL:16:12: 'g.gian': 'g' (gain) has no number 'gian' in its table"},
      {"[tolerance]\n\"g.gain\" = \"tol=x\"\n", "MODEL:16:12: the tolerance of 'g.gain': "},
      {"[sweep]\n\"g.gain\" = { start = 1, stop = 2 }\n", "MODEL:16:12: 'step' is missing"},
      {"[sweep]\n\"g.gain\" = { start = 1, stop = 2, step = 1, dec = 2 }\n",
       "MODEL:16:51: the sweep of 'g.gain' gives both 'step' and 'dec'"},
      {"[sweep]\n\"g.gain\" = { start = 0, stop = 2, oct = 2 }\n", "MODEL:16:12: .step: g.gain: an octave sweep wants 0 < start"},
      {"[sweep]\n\"g.gain\" = { list = [1] }\n[tolerance]\n\"g.gain\" = \"tol=1%\"\n",
       "MODEL:18:12: 'g.gain' is swept; it cannot have a tolerance too"},
      {"[measure]\nz = \"MAX u.out\"\n", "MODEL:14:5: measurement 'z' reads 'u.out', which is not logged"},
      {"[measure]\nz = \"MAX\"\n", "MODEL:14:5: "},
  };
  for (const auto& c : cases) {
    std::string text = gain_model;
    if (c.tables.starts_with("[measure]")) text.erase(text.find("[measure]"));
    const auto file = write_model(text + c.tables);
    std::string message = "(accepted)";
    try {
      (void)study_of(text + c.tables);
    } catch (const blocks::file_error& e) {
      message = e.what();
      message.replace(0, file.string().size(), "MODEL");
    }
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.tables;
  }
}

}  // namespace
