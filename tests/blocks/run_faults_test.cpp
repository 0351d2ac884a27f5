// Faults of sfun run found in use, one case each: the time a slow block
// sees, a plug-in sample time with an offset it would drop, a stopped run's
// outputs and the words for a sample-time change, and a message ending in a
// line break.
#include "diagram_fixture.h"
#include "message_summary.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace capfront::test;
namespace fs = std::filesystem;

TEST(RunFaults, EveryBlockSeesOffsetPlusNPeriodsOfItsOwnRate) {
  // With a 1e-5 rate beside it, hit 29 of the 3e-5 source comes at the
  // instant 87·1e-5, which is not the double 29·3e-5.
  const auto r = run_model_text(R"(
[model]
stop_time = 1e-3
[blocks.fast]
type = "expression"
expression = "t"
sample_time = 1e-5
[blocks.slow]
type = "expression"
expression = "t"
sample_time = 3e-5
[blocks.late]
type = "expression"
expression = "t"
sample_time = [7e-5, 2e-5]
[log]
signals = ["slow.out", "late.out"]
)");
  const auto& slow = r.signal("slow.out").re;
  const auto& late = r.signal("late.out").re;
  const auto& t = r.result.table.x;
  int slow_hits = 0, late_hits = 0, differing = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    // A row comes at a hit of one of the two; the other holds its last hit.
    const double n_slow = std::floor(t[k] / 3e-5 + 1e-6), n_late = std::floor((t[k] - 2e-5) / 7e-5 + 1e-6);
    EXPECT_EQ(slow[k], n_slow * 3e-5) << "row " << k;
    if (n_late >= 0) {
      EXPECT_EQ(late[k], 2e-5 + n_late * 7e-5) << "row " << k;
    }
    if (std::abs(t[k] - n_slow * 3e-5) < 1e-12 * 3e-5) ++slow_hits, differing += t[k] != n_slow * 3e-5;
    if (n_late >= 0 && std::abs(t[k] - (2e-5 + n_late * 7e-5)) < 1e-12) ++late_hits;
  }
  EXPECT_EQ(slow_hits, 34);
  EXPECT_EQ(late_hits, 15);
  EXPECT_EQ(differing, 15);  // the hits at which the instant's time is not the slow rate's own
}

TEST(RunFaults, APlugInSampleTimeWithAnOffsetItWouldDropIsRefused) {
  const std::string message = model_error(front_end_model("[3e-5, 1e-5]") + "[model]\nstop_time = 1e-3\n");
  EXPECT_NE(message.find("'front_end.sample_time' has 1 element (sample_time), but 2 are given; the block takes no "
                         "sample-time offset"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.rfind("MODEL:", 0), 0u) << message;
}

// sfun run of a model that stops at 3e-4: by a sample-time change, or by a
// rejected value; the rows logged before are written.
TEST(RunFaults, AStoppedRunWritesWhatItLoggedAndSaysWhere) {
  capfront::test_support::scratch_folder folder;
  const struct {
    const char* change;
    const char* says;
  } cases[] = {
      {"set = \"front_end.sample_time\"\nvalue = 2e-4",
       "sets the sample time, which cannot change during a run\n"},
      {"set = \"front_end.tias\"\nvalue = \"not a vector\"", "rejected the new 'tias'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const fs::path model = folder.path / "stops.toml";
    std::ofstream(model) << front_end_model("1e-4")
                         << "[model]\nstop_time = 1e-3\ncsv = \"stops.csv\"\nmat = \"stops.mat\"\n[[change]]\ntime = 3e-4\n"
                         << c.change << "\n[log]\nsignals = [\"front_end.front_end_output\"]\n";
    fs::remove(folder.path / "stops.csv");
    const auto r = capfront::test_support::run_tool(fmt::format("'{}' run '{}'", SFUN_PROGRAM, model.string()));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stay in force"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("stopped at t = 0.00030000000000000003 s, rows up to t = 0.0002 s kept, 3 rows logged"), std::string::npos)
        << r.err;
    std::ifstream csv(folder.path / "stops.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "time,front_end.front_end_output.re,front_end.front_end_output.im");
    EXPECT_TRUE(lines[3].starts_with("2e-04,")) << lines[3];  // the shortest text of the double 2e-4
    EXPECT_TRUE(fs::exists(folder.path / "stops.mat"));
  }
}

// A CSV alone streams, its rows dropped from memory in bunches: stopped
// past the first bunches, the run still finishes the file with every row
// up to its last complete instant.
TEST(RunFaults, AStoppedRunFinishesItsStreamedCsv) {
  capfront::test_support::scratch_folder folder;
  const fs::path model = folder.path / "long.toml";
  std::ofstream(model) << front_end_model("1e-4")
                       << "[model]\nstop_time = 1\ncsv = \"long.csv\"\n[[change]]\ntime = 0.6\n"
                          "set = \"front_end.sample_time\"\nvalue = 2e-4\n[log]\nsignals = [\"front_end.front_end_output\"]\n";
  const auto r = capfront::test_support::run_tool(fmt::format("'{}' run '{}'", SFUN_PROGRAM, model.string()));
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find(", 6000 rows logged"), std::string::npos) << r.err;
  std::ifstream csv(folder.path / "long.csv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(csv, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 6001u);
  EXPECT_TRUE(lines.back().starts_with("0.5999")) << lines.back();
  EXPECT_EQ(capfront::test_support::names_in(folder.path), (std::vector<std::string>{"long.csv", "long.toml"}));  // no unfinished copy left
}

TEST(RunFaults, AMessageEndingInALineBreakIsOneMessage) {
  capfront::blocks::message_summary s;
  s.add({"'b' (X)", 0.0, "done\n"});
  s.add({"'b' (X)", 1.0, "done"});
  s.add({"'b' (X)", 2.0, "done\r\n"});
  EXPECT_EQ(s.distinct(), 1u);
  EXPECT_EQ(s.report(), "'b' (X): \"done\" 3 times, t = 0 to 2\n");
}

}  // namespace
