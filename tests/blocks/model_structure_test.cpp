// Structure in a model: [parameters] of numbers and expressions used where
// numbers go, swept, toleranced and changed by name; subsystems from other
// model files, used twice with their own parameters and nested.
#include "diagram_fixture.h"
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace capfront::test;
namespace fs = std::filesystem;
using capfront::test_support::scratch_folder;

// Holds the model files of one test side by side in a scratch folder, so that they can name each
// other by bare file name, as `model = "scaled.toml"` does.
struct model_folder {
  scratch_folder folder;
  fs::path write(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. A name written again replaces the old file, which the loops over cases
    // rely on.
    std::ofstream(folder.path / name) << text;
    return folder.path / name;
  }
  diagram_run run(const std::string& name) const {
    diagram_run r;
    r.model = capfront::blocks::read_model(folder.path / name, build_plugin_folders);
    r.schedule = capfront::blocks::plan_schedule(r.model);
    r.result = capfront::blocks::run_diagram(r.model, r.schedule);
    return r;
  }
  // Goes through the whole of run, so a fault found while reading, planning or running is reported
  // alike. Only file_error is turned into text; another exception leaves the function and fails
  // the test.
  std::string error(const std::string& name) const {
    try {
      (void)run(name);
    } catch (const capfront::blocks::file_error& e) {
      std::string message = e.what();
      // Each occurrence is cut, not just the first, as a message may name several files. The
      // search string ends in a slash, hence the + 1 in the erase.
      for (size_t at; (at = message.find(folder.path.string() + "/")) != std::string::npos;)
        message.erase(at, folder.path.string().size() + 1);
      return message;
    }
    return "(accepted)";
  }
};

// out = gain·in with gain = 2·half (half written after its use), and the
// front end's divider step capacitance 1e-12·step_pf.
const char* parameter_model = R"(
connections = ["c.out -> g.in"]
[parameters]
gain = "2 * half + 0 * pi"
half = 1.5
[model]
stop_time = 2
[blocks.c]
type = "constant"
value = { expr = "gain - 1" }
sample_time = 1
[blocks.g]
type = "gain"
gain = { expr = "gain" }
[log]
signals = ["g.out"]
[measure]
last = "FIND g.out AT=2"
)";

// The samples are at t = 0, 1 and 2, and the change at t = 1 already counts in the sample of that
// instant. `half` feeds both blocks through `gain`: the constant's value and the gain's factor
// must move together, or the second sample would be 8 or 9 instead of 12.
TEST(ModelParameters, ExpressionsInAnyOrderFeedTheBlocksAndAChangeReachesEverythingComputedFromThem) {
  model_folder m;
  m.write("p.toml", std::string(parameter_model) + "[[change]]\ntime = 1\nset = \"half\"\nvalue = 2\n");
  const auto r = m.run("p.toml");
  // (2·1.5 − 1)·3 = 6, then from t = 1 with half = 2: (4 − 1)·4 = 12.
  EXPECT_EQ(r.signal("g.out").re, (std::vector<double>{6, 12, 12}));
  // After the run the model still holds the value it was read with, 2 * 1.5, not the 4 that the
  // change led to.
  EXPECT_EQ(r.model.parameters.at("gain"), 3.0);
}

TEST(ModelParameters, FaultsNameTheParameter) {
  model_folder m;
  const struct {
    const char* parameters;
    const char* says;
  } cases[] = {
      {"a = \"b + 1\"\nb = \"c * 2\"\nc = \"a\"", "2:5: the parameters depend on one another in a cycle: a -> b -> c -> a"},
      {"a = \"nosuch + 1\"", "2:5: parameter 'a' uses 'nosuch', which is no parameter"},
      {"a = \"1 +\"", "2:5: expression '1 +': "},
      {"a = true", "parameter 'a' is a number or an expression"},
  };
  for (const auto& c : cases) {
    m.write("bad.toml", fmt::format("[parameters]\n{}\n[model]\nstop_time = 1\n[blocks.c]\ntype = \"constant\"\n"
                                    "value = {{ expr = \"a\" }}\n",
                                    c.parameters));
    const std::string message = m.error("bad.toml");
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    // rfind from position 0 tests for a prefix. It also covers the last case, whose expected text
    // carries no place.
    EXPECT_EQ(message.rfind("bad.toml:", 0), 0u) << message;
  }
}

TEST(ModelParameters, SweptAndTolerancedByName) {
  model_folder m;
  const fs::path sweep = m.write("sweep.toml", std::string(parameter_model) + "[sweep]\nhalf = { list = [1, 2.5] }\n");
  // The swept values replace the file's 1.5. For half = 2.5 the result is (5 - 1) * 5 = 20. The
  // empty last cell means that no failure was noted for the run.
  const auto swept = capfront::test_support::run_tool(fmt::format("'{}' run '{}' --quiet", SFUN_PROGRAM, sweep.string()));
  ASSERT_EQ(swept.status, 0) << swept.err;
  // last = (2·half − 1)·2·half
  EXPECT_EQ(swept.out, "run,half,last,failure\n0,1,2,\n1,2.5,20,\n");

  // 10 % of 1.5 is 0.15, which gives the bounds 1.35 and 1.65 below. The drawn values themselves
  // are not pinned, only their range and the result computed from each.
  const fs::path mc = m.write("mc.toml", std::string(parameter_model) + "[tolerance]\nhalf = \"tol=10%\"\n");
  const auto drawn =
      capfront::test_support::run_tool(fmt::format("'{}' run '{}' --quiet --mc 4 --seed 7", SFUN_PROGRAM, mc.string()));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  std::istringstream rows(drawn.out);
  std::string line;
  std::getline(rows, line);
  EXPECT_EQ(line, "run,half,last,failure");
  int n = 0;
  while (std::getline(rows, line)) {
    double half = 0, last = 0;
    // %*d skips the run number without counting it, so two conversions are expected.
    ASSERT_EQ(std::sscanf(line.c_str(), "%*d,%lf,%lf,", &half, &last), 2) << line;
    EXPECT_GE(half, 1.35);
    EXPECT_LE(half, 1.65);
    EXPECT_NEAR(last, (2 * half - 1) * 2 * half, 1e-12 * last) << line;
    ++n;
  }
  // Without this count, output that ends after the header would pass, as the loop would check
  // nothing.
  EXPECT_EQ(n, 4);
}

// A scaled delay: out[n] = k·in[n−1], k a parameter of the file.
const char* scaled_delay = R"(
connections = ["in -> d.in", "d.out -> k.in", "k.out -> out"]
[subsystem]
inputs = ["in"]
outputs = ["out"]
[parameters]
k = 1
[blocks.d]
type = "unit_delay"
[blocks.k]
type = "gain"
gain = { expr = "k" }
)";

TEST(Subsystems, UsedTwiceWithTheirOwnParametersAndNested) {
  model_folder m;
  // This one file ends up in the model three times, with k = 3 in `one`, 2 in `two.first` and 10 *
  // 2 = 20 in `two.second`. In pair.toml's `k = { expr = "k" }` the left k belongs to scaled.toml
  // and the right one to pair.toml, so it is no cycle.
  m.write("scaled.toml", scaled_delay);
  // Two scaled delays in a row, the second with k = 10 · the outer's k.
  m.write("pair.toml", R"(
connections = ["u -> first.in", "first.out -> second.in", "second.out -> y"]
[subsystem]
inputs = ["u"]
outputs = ["y"]
[parameters]
k = 2
[blocks.first]
model = "scaled.toml"
parameters = { k = { expr = "k" } }
[blocks.second]
model = "scaled.toml"
parameters = { k = { expr = "10 * k" } }
)");
  // In scaled.toml a block and a parameter are both called k. `one.k.gain` names the block's
  // setting, so the change at t = 3 replaces the number that the expression had given. The delay
  // keeps its state: the sample at t = 3 is -1 * n[2] = -3.
  m.write("top.toml", R"(
connections = ["n.out -> one.in", "n.out -> two.u"]
[model]
stop_time = 5
[blocks.n]
type = "expression"
expression = "t + 1"
sample_time = 1
[blocks.one]
model = "scaled.toml"
parameters = { k = 3 }
[blocks.two]
model = "pair.toml"
[log]
signals = ["one.out", "two.y", "two.first.out", "two.second.k.out"]
[[change]]
time = 3
set = "one.k.gain"
value = -1
)");
  const auto r = m.run("top.toml");
  // n = t + 1; one = 3·n[t−1] (−1· from t = 3); two = 20·2·n[t−2].
  EXPECT_EQ(r.signal("one.out").re, (std::vector<double>{0, 3, 6, -3, -4, -5}));
  EXPECT_EQ(r.signal("two.first.out").re, (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(r.signal("two.y").re, (std::vector<double>{0, 0, 40, 80, 120, 160}));
  // The subsystem's output is the signal of the inner block that drives it, so both names must
  // give identical samples.
  EXPECT_EQ(r.signal("two.second.k.out").re, r.signal("two.y").re);
  // top.toml sets no k for `two`; the default in pair.toml appears under the subsystem's name.
  EXPECT_EQ(r.model.parameters.at("two.k"), 2.0);
}

TEST(Subsystems, ASubsystemParameterIsSweptByTheSubsystemsName) {
  model_folder m;
  m.write("scaled.toml", scaled_delay);
  // The sweep's key is quoted because a bare one.k would be a nested table in TOML. `one` is given
  // no k, so the sweep replaces the file's default of 1. With n[2] = 3 the two runs give 1 * 3 and
  // -2 * 3.
  const fs::path top = m.write("top.toml", R"(
connections = ["n.out -> one.in"]
[model]
stop_time = 3
[blocks.n]
type = "expression"
expression = "t + 1"
sample_time = 1
[blocks.one]
model = "scaled.toml"
[log]
signals = ["one.out"]
[measure]
last = "FIND one.out AT=3"
[sweep]
"one.k" = { list = [1, -2] }
)");
  const auto r = capfront::test_support::run_tool(fmt::format("'{}' run '{}' --quiet", SFUN_PROGRAM, top.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "run,one.k,last,failure\n0,1,3,\n1,-2,-6,\n");  // k·n[2]
}

TEST(Subsystems, FaultsNameTheFileAndLine) {
  model_folder m;
  m.write("self.toml", "connections = []\n[subsystem]\ninputs = [\"in\"]\noutputs = [\"out\"]\n[blocks.again]\n"
                       "model = \"self.toml\"\n");
  m.write("open.toml", "connections = [\"in -> g.in\"]\n[subsystem]\ninputs = [\"in\"]\noutputs = [\"out\"]\n"
                       "[blocks.g]\ntype = \"gain\"\ngain = 1\n");
  const struct {
    const char* block;
    const char* says;
  } cases[] = {
      {"model = \"self.toml\"", "self.toml:6:9: subsystem 'again' includes"},
      {"model = \"open.toml\"", "open.toml:4:12: output 'out' of the subsystem is driven by nothing inside"},
      {"model = \"open.toml\"\nparameters = { gain = 2 }", "top.toml:6:23: subsystem 's' (open.toml) has no parameter "
                                                            "'gain'"},
      {"model = \"missing.toml\"", "top.toml:5:9: subsystem 's': there is no model file"},
  };
  for (const auto& c : cases) {
    m.write("top.toml", fmt::format("connections = []\n[model]\nstop_time = 1\n[blocks.s]\n{}\n", c.block));
    const std::string message = m.error("top.toml");
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

// Level k holds ten subsystems of level k - 1 in a chain; level 0 is one
// gain: 10^levels blocks under 's', beside the constant that drives it.
fs::path nested_subsystems(const model_folder& m, int levels) {
  const char* ports = "[subsystem]\ninputs = [\"in\"]\noutputs = [\"out\"]\n";
  m.write("l0.toml", fmt::format("connections = [\"in -> g.in\", \"g.out -> out\"]\n{}[blocks.g]\ntype = \"gain\"\ngain = 1\n", ports));
  for (int k = 1; k <= levels; ++k) {
    std::string text = "connections = [\"in -> s0.in\", ";
    // Nine wires join ten subsystems; the wires from `in` to s0 and from s9 to `out` are written
    // outside the loop.
    for (int j = 0; j < 9; ++j) text += fmt::format("\"s{}.out -> s{}.in\", ", j, j + 1);
    text += fmt::format("\"s9.out -> out\"]\n{}", ports);
    for (int j = 0; j < 10; ++j) text += fmt::format("[blocks.s{}]\nmodel = \"l{}.toml\"\n", j, k - 1);
    m.write(fmt::format("l{}.toml", k), text);
  }
  return m.write("top.toml", fmt::format("connections = [\"c.out -> s.in\"]\n[model]\nstop_time = 1e-3\nbase_step = 1e-4\n"
                                         "[blocks.c]\ntype = \"constant\"\nvalue = 1\n[blocks.s]\nmodel = \"l{}.toml\"\n",
                                         levels));
}

// The blocks subsystem files expand into are counted from the files, each
// read once, before any block is built: 10^9 are refused at once under
// --max-memory, and the count is exact.
TEST(Subsystems, ExpansionIsWeighedAgainstTheMemoryBudgetFirst) {
  model_folder m;
  // Only eleven small files are written for 10^9 blocks. Together with the constant the count is
  // 1000000001, which the message rounds to 1e+09.
  const auto top = nested_subsystems(m, 9);
  const auto r = capfront::test_support::run_tool(fmt::format("'{}' run '{}' --max-memory 200M", SFUN_PROGRAM, top.string()));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("top.toml:8:1: the subsystems would make 1e+09 blocks, at least "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("over the memory budget of 200 MiB (--max-memory); subsystem 's' expands into 1e+09 of them"),
            std::string::npos) << r.err;
  // This overwrites top.toml in the same folder, so the run of the large model has to come before
  // it. The files l4 to l9 stay but are no longer reached.
  const auto small = nested_subsystems(m, 3);
  const auto tight = capfront::test_support::run_tool(fmt::format("'{}' run '{}' --max-memory 1k", SFUN_PROGRAM, small.string()));
  EXPECT_EQ(tight.status, 2) << tight.err;
  // 10^3 gains and the one constant: a count this small is printed in full, which shows that it is
  // exact.
  EXPECT_NE(tight.err.find("the subsystems would make 1001 blocks"), std::string::npos) << tight.err;
  // The same model under a larger budget runs to its end, so the refusal above came from the
  // budget and not from the nesting.
  const auto fits = capfront::test_support::run_tool(fmt::format("'{}' run '{}' --max-memory 10M", SFUN_PROGRAM, small.string()));
  EXPECT_EQ(fits.status, 0) << fits.err;
}

}  // namespace
