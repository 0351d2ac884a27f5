// Faults injected into whole runs: a block whose output method fails at its
// n-th call, run by `sfun run` through the scheduler, and the n-th mxArray
// creation failing while blocks are initialised and their parameters change.
#include "json_parameters.h"
#include "block_graph.h"
#include "model_file.h"
#include "mx_host.h"
#include "scheduler.h"
#include "sfun_commands.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The transfer-curve example with Chatter and then Faulter (failing at call
// `fail_at`, 0 for never) passing the filter's output amplitude on, and no
// output files: the CSV goes to standard output.
std::string transfer_curve_with_faulter(long fail_at) {
  std::string text, line;
  std::istringstream example(read_file(fs::path(EXAMPLES_DIR) / "transfer_curve" / "model.toml"));
  while (std::getline(example, line)) {
    if (line.starts_with("csv =") || line.starts_with("plot =") || line.starts_with("plot_signals =")) continue;
    if (line == "connections = [")
      line += "\n  \"filter.filter_output_amplitude -> chatty.in\",\n  \"chatty.out -> faulty.in\",";
    if (line.starts_with("signals = [")) line.insert(line.find('[') + 1, "\"filter.filter_output_amplitude\", \"faulty.out\", ");
    text += line + '\n';
  }
  return text + fmt::format(
                    "[blocks.chatty]\nplugin = \"Chatter\"\n"
                    "[blocks.faulty]\nplugin = \"Faulter\"\n[blocks.faulty.parameters]\nfail_at_call = {}\n",
                    fail_at);
}

capfront::test_support::tool_run run_model(const fs::path& folder, long fail_at) {
  const fs::path model = folder / fmt::format("fail_at_{}.toml", fail_at);
  std::ofstream(model) << transfer_curve_with_faulter(fail_at);
  // The timeout turns a hang into a failure (status 124) instead of a stuck suite.
  return run_tool(fmt::format("timeout 60 '{}' run '{}' --quiet --plugin-path '{}'", SFUN_PROGRAM, model.string(),
                              FIXTURE_DIR));
}

bool sanitizer_report(const std::string& err) {
  return err.find("LeakSanitizer") != std::string::npos || err.find("AddressSanitizer") != std::string::npos ||
         err.find("runtime error") != std::string::npos;
}

// The number of times Chatter printed, from the message summary.
long chatter_calls(const std::string& err) {
  std::smatch m;
  if (std::regex_search(err, m, std::regex("'chatty' \\(Chatter\\): \"Chatter: passing a sample on\" (\\d+) times")))
    return std::stol(m[1]);
  return std::regex_search(err, std::regex("'chatty' \\(Chatter\\): \"Chatter: passing a sample on\" at t = ")) ? 1 : 0;
}

// The example runs 0 to 10 ms at its base step of 10 us, every block at
// every step: 1001 hits of each block, the n-th at t = (n - 1) 10 us.
TEST(BlockFaults, OutputMethodFailingAtEachCallStopsTheRunThere) {
  scratch_folder folder;
  const auto clean = run_model(folder.path, 0);
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_FALSE(sanitizer_report(clean.err)) << clean.err;
  const long calls = chatter_calls(clean.err);
  ASSERT_EQ(calls, 1001) << clean.err;

  // Faulter passes its input on unchanged: its column is the amplitude's.
  std::istringstream csv(clean.out);
  std::string header, row;
  std::getline(csv, header);
  ASSERT_TRUE(header.starts_with("time,filter.filter_output_amplitude,faulty.out")) << header;
  long rows = 0;
  while (std::getline(csv, row)) {
    std::vector<std::string> cells;
    std::stringstream cut(row);
    for (std::string cell; std::getline(cut, cell, ',');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 3u);
    EXPECT_EQ(cells[1], cells[2]) << row;
    ++rows;
  }
  EXPECT_EQ(rows, calls);

  // Every one of the first 50 calls, then every 50th, and the last.
  std::vector<long> fail_at;
  for (long n = 1; n <= 50; ++n) fail_at.push_back(n);
  for (long n = 100; n < calls; n += 50) fail_at.push_back(n);
  fail_at.push_back(calls);
  const std::regex stopped("sfun run: at t = ([^:]+): 'faulty' \\(Faulter\\) at t = ([^:]+): "
                           "Faulter: made to fail at this call\n");
  const std::regex summary("stopped at t = ([^ ]+) s, rows up to t = ([^ ]+) s kept, (\\d+) rows logged");
  for (long n : fail_at) {
    SCOPED_TRACE(fmt::format("failing at call {}", n));
    const auto r = run_model(folder.path, n);
    EXPECT_EQ(r.status, 3) << r.err;
    // What was logged before the failing instant is written: the clean
    // run's header and first n - 1 rows.
    std::string kept;
    std::istringstream clean_rows(clean.out);
    for (std::string line; long(std::count(kept.begin(), kept.end(), '\n')) < n && std::getline(clean_rows, line);)
      kept += line + '\n';
    EXPECT_EQ(r.out, kept);
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, stopped)) << r.err;
    EXPECT_EQ(m[1], m[2]);
    EXPECT_NEAR(std::stod(m[1]), double(n - 1) * 1e-5, 1e-15);
    std::smatch said;
    if (n == 1) {
      EXPECT_NE(r.err.find("before any instant completed, 0 rows logged"), std::string::npos) << r.err;
    } else {
      ASSERT_TRUE(std::regex_search(r.err, said, summary)) << r.err;
      EXPECT_EQ(said[1], m[1]);
      EXPECT_NEAR(std::stod(said[2]), double(n - 2) * 1e-5, 1e-15);
      EXPECT_EQ(std::stol(said[3]), n - 1);
    }
    // Chatter runs before Faulter at each instant, so it printed n times.
    EXPECT_EQ(chatter_calls(r.err), n) << r.err;
  }
}

nlohmann::json arbolin_line(double trim_capacitance, const nlohmann::json& inputs) {
  return {{"params",
           {{2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, trim_capacitance, 0.95},
            {100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3},
            {1e3, 10e3, 100e3, 10e-9, 100e-12},
            {1e-5}}},
          {"inputs", inputs}};
}

// Two lines: the first initialises the block, the second changes a parameter.
std::vector<std::string> eval_lines(long fail_at) {
  const auto block =
      capfront::test_support::cached_plugin<std::shared_ptr<const capfront::blocks::block_plugin>>(
          "Arbolin", capfront::blocks::block_plugin::open);
  const nlohmann::json inputs = {1.0, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3};
  std::istringstream in(arbolin_line(1e-12, inputs).dump() + '\n' + arbolin_line(2e-12, inputs).dump() + '\n');
  std::ostringstream out, log;
  mx_fail_creation(fail_at);
  capfront::sfun::eval_stream(block, in, out, log);
  mx_fail_creation(0);
  std::vector<std::string> lines;
  std::istringstream answers(out.str());
  for (std::string line; std::getline(answers, line);) lines.push_back(line);
  return lines;
}

// A creation that fails answers its line with an error and changes nothing
// else: the other line's answer is the one of a run with no failure.
TEST(BlockFaults, ArrayCreationFailingInInitialisationOrParameterChange) {
  const auto clean = eval_lines(LONG_MAX);
  const long creations = mx_creations_counted();
  ASSERT_EQ(clean.size(), 2u);
  for (const auto& line : clean) ASSERT_EQ(line.find("error"), std::string::npos) << line;
  // The handle, the file name and four parameters on the first line; four parameters on the second.
  ASSERT_EQ(creations, 10);
  for (long n = 1; n <= creations; ++n) {
    SCOPED_TRACE(fmt::format("creation {} fails", n));
    const auto lines = eval_lines(n);
    ASSERT_EQ(lines.size(), 2u);
    const int failed = n <= 6 ? 0 : 1;
    EXPECT_TRUE(std::regex_search(lines[size_t(failed)], std::regex("^\\{\"error\": \"'?Arbolin.*: out of memory for ")))
        << lines[size_t(failed)];
    if (n <= 6) {
      // The second line brings its own parameters, so it makes the block afresh.
      EXPECT_EQ(lines[1], clean[1]);
    } else {
      EXPECT_EQ(lines[0], clean[0]);
    }
  }
}

// Reading a model makes every block's parameters: a failure there is the
// model's error, naming the block.
TEST(BlockFaults, ArrayCreationFailingWhileAModelIsRead) {
  const auto model = fs::path(EXAMPLES_DIR) / "moving_mass" / "model.toml";
  const auto folders = capfront::test_support::build_plugin_folders();
  mx_fail_creation(LONG_MAX);
  (void)capfront::blocks::read_model(model, folders);
  const long creations = mx_creations_counted();
  mx_fail_creation(0);
  ASSERT_GT(creations, 0);
  for (long n = 1; n <= creations; ++n) {
    SCOPED_TRACE(fmt::format("creation {} of {} fails", n, creations));
    mx_fail_creation(n);
    const std::string error = capfront::test_support::error_of([&] { (void)capfront::blocks::read_model(model, folders); });
    mx_fail_creation(0);
    EXPECT_TRUE(std::regex_search(error, std::regex("'(front_end|filter)' \\((Arbolin|Cattrel)\\)"))) << error;
    EXPECT_NE(error.find("out of memory for "), std::string::npos) << error;
  }
}

// A parameter change in a run makes the block's parameters anew: a failure
// there stops the run at the change's time, naming the block.
TEST(BlockFaults, ArrayCreationFailingInAParameterChangeDuringARun) {
  scratch_folder folder;
  const fs::path model_file = folder.path / "changed.toml";
  std::ofstream(model_file) << transfer_curve_with_faulter(0)
                            << "[[change]]\ntime = 0.005\nset = \"front_end.diffamp.diffamp_feedback_resistance\"\n"
                               "value = 50e3\n";
  std::vector<fs::path> folders = capfront::test_support::build_plugin_folders();
  folders.emplace_back(FIXTURE_DIR);
  const auto run = [&](long fail_at) {
    auto model = capfront::blocks::read_model(model_file, folders);
    const auto schedule = capfront::blocks::plan_schedule(model);
    mx_fail_creation(fail_at);
    const std::string error = capfront::test_support::error_of([&] { (void)capfront::blocks::run_diagram(model, schedule); });
    mx_fail_creation(0);
    return error;
  };
  ASSERT_EQ(run(LONG_MAX), "no error");
  const long creations = mx_creations_counted();
  ASSERT_EQ(creations, 4) << "the change makes the front end's four parameters";
  for (long n = 1; n <= creations; ++n) {
    SCOPED_TRACE(fmt::format("creation {} fails", n));
    const std::string error = run(n);
    EXPECT_TRUE(error.starts_with("at t = 0.005: ")) << error;
    EXPECT_NE(error.find(fmt::format("'front_end' (Arbolin): no change to 'diffamp': front_end: out of memory for "
                                     "parameter {}", n)),
              std::string::npos)
        << error;
  }
}

}  // namespace
