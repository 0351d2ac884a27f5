// sfun check: a diagram described without running it, every problem at once,
// and its picture.
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

capfront::test_support::tool_run check(const fs::path& model, const std::string& more = "") {
  return run_tool(fmt::format("'{}' check '{}' {}", SFUN_PROGRAM, model.string(), more));
}

TEST(Check, ReportsEveryProblemAtOnce) {
  scratch_folder folder;
  const fs::path model = folder.path / "faulty.toml";
  // g.in driven twice, h.in not at all, a loop through s and k without
  // memory, and a wire from a block that is not there.
  std::ofstream(model) << R"(connections = [
  "c.out -> g.in",
  "c.out -> g.in",
  "g.out -> s.in1",
  "k.out -> s.in2",
  "s.out -> k.in",
  "nosuch.out -> k.in",
]
[model]
stop_time = 1
[blocks.c]
type = "constant"
value = 1
sample_time = 0.1
[blocks.g]
type = "gain"
gain = 2
[blocks.h]
type = "gain"
gain = 3
[blocks.s]
type = "sum"
[blocks.k]
type = "gain"
gain = 0.5
[blocks.r]
model = "open.toml"
)";
  // A subsystem whose output is wired to nothing inside; the blocks read
  // after it are still placed in the model's own file.
  std::ofstream(folder.path / "open.toml") << "[subsystem]\noutputs = [\"out\"]\n[blocks.g]\ntype = \"constant\"\n"
                                              "value = 1\n";
  const auto r = check(model);
  EXPECT_EQ(r.status, 2) << r.err;
  for (const std::string& expected : std::vector<std::string>{
           "problems: 5\n",
           (folder.path / "open.toml").string() + ":2:12: output 'out' of the subsystem is driven by nothing inside\n",
           model.string() + ":3:3: 'g.in' has two wires into it; the first is at " + model.string() + ":2:3\n",
           model.string() + ":7:3: there is no block 'nosuch'\n",
           model.string() + ":18:1: input 'h.in' is not connected\n",
           model.string() + ":23:1: algebraic loop: s -> k -> s",
           "  k, s: algebraic, broken by no block\n",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin\n" << r.out;
}

// Two rate faults apart from each other are both told, the blocks that
// inherit from a block at fault are left unresolved without a word, the
// blocks clear of them keep their rates, and a wire from a block refused
// for its own table adds no "there is no block" of its own.
TEST(Check, ReportsEachRateFaultAndNothingThatFollowsFromOne) {
  scratch_folder folder;
  const fs::path model = folder.path / "rates.toml";
  std::ofstream(model) << R"(connections = [
  "a.out -> mix.in1",
  "b.out -> mix.in2",
  "mix.out -> after.in",
  "bad.out -> g.in",
  "wrong.out -> h.in",
]
[model]
stop_time = 1
[blocks.a]
type = "constant"
value = 1
sample_time = 0.1
[blocks.b]
type = "constant"
value = 1
sample_time = 0.3
[blocks.mix]
type = "sum"
[blocks.after]
type = "gain"
gain = 2
[blocks.bad]
type = "constant"
value = 1
sample_time = -5
[blocks.g]
type = "gain"
gain = 3
[blocks.wrong]
type = "gain"
gain = "x"
[blocks.h]
type = "gain"
gain = 1
sample_time = 0.2
)";
  const auto r = check(model);
  EXPECT_EQ(r.status, 2) << r.err;
  for (const std::string& expected : std::vector<std::string>{
           "problems: 3\n",
           model.string() + ":18:1: 'mix' (sum) inherits its sample time from drivers at 0.1 s and 0.3 s",
           model.string() + ":23:1: 'bad' (constant): sample time -5 (offset 0): ",
           model.string() + ":32:8: 'gain' must be a number",
           "a (constant): 0.1 s offset 0 s, rate group",
           "h (gain): 0.2 s offset 0 s, rate group",
           "after (gain): not resolved",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin\n" << r.out;
  EXPECT_EQ(r.out.find("there is no block"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("is not connected"), std::string::npos) << r.out;
}

TEST(Check, DescribesRatesOrderPortsStatesAndLoopsAndDrawsThem) {
  scratch_folder folder;
  std::ofstream(folder.path / "inner.toml") << R"(connections = ["in -> lag.in", "lag.out -> out"]
[subsystem]
inputs = ["in"]
outputs = ["out"]
[blocks.lag]
type = "transfer_function"
numerator = [1]
denominator = [1e-3, 1]
)";
  const fs::path model = folder.path / "good.toml";
  std::ofstream(model) << R"(connections = ["u.out -> acc.in1", "d.out -> acc.in2", "acc.out -> d.in", "d.out -> f.in"]
[model]
stop_time = 1
base_step = 0.01
[blocks.u]
type = "constant"
value = 1
[blocks.acc]
type = "sum"
[blocks.d]
type = "unit_delay"
sample_time = [0.1, 0.05]
[blocks.f]
model = "inner.toml"
)";
  const fs::path png = folder.path / "good.png", svg = folder.path / "good.svg";
  const auto r = check(model);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  for (const std::string& expected : std::vector<std::string>{
           "rate groups:\n  1: 0.1 s offset 0.05 s\n  2: continuous, at the base step of 0.01 s\n",
           // The delay runs first: nothing it outputs depends on this instant.
           "    1. d (unit_delay): 0.1 s offset 0.05 s, rate group 1\n"
           "       in  in <- acc.out: width 1, real, no direct feed-through\n",
           "    3. u (constant): constant\n",
           "    4. acc (sum): 0.1 s offset 0.05 s, rate group 1\n",
           "f.lag (transfer_function): continuous, rate group 2\n",
           "       continuous states: 1\n",
           "  acc, d: broken by 'd' (unit_delay)\n",
           "problems: none\n",
       })
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin\n" << r.out;
  // The pictures are Graphviz's: without it they cannot be tested, which is said.
  if (std::system("command -v dot >/dev/null 2>&1") != 0) GTEST_SKIP() << "Graphviz (dot) is not installed";
  ASSERT_EQ(check(model, fmt::format("--graph '{}'", png.string())).status, 0);
  std::ifstream picture(png, std::ios::binary);
  char magic[8] = {};
  picture.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  ASSERT_EQ(check(model, fmt::format("--graph '{}'", svg.string())).status, 0);
  std::ifstream drawing(svg);
  const std::string text((std::istreambuf_iterator<char>(drawing)), {});
  EXPECT_NE(text.find("<title>cluster_f</title>"), std::string::npos);  // the subsystem's frame
  EXPECT_EQ(check(model, "--graph x.pdf").status, 2);
  // The picture is an output like a run's: it may not replace a file the model reads.
  const fs::path inner = folder.path / "inner.toml";
  const std::string inner_text = capfront::test_support::file_contents(inner);
  const auto over = check(model, fmt::format("--graph '{}'", inner.string()));
  EXPECT_EQ(over.status, 2);
  EXPECT_NE(over.err.find("is the subsystem file of block 'f'"), std::string::npos) << over.err;
  EXPECT_EQ(capfront::test_support::file_contents(inner), inner_text);
}

}  // namespace
