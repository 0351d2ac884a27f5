// Plug-ins that crash, abort, exit or hang, in every path of both tools
// that calls into one: the tool ends with exit status 4 and one message
// naming the plug-in, the method, the instance and the simulated time. A
// fault that is not the plug-in's keeps its normal course, and a run that
// outlasts --time-limit ends the same way, naming where it had got to.
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;
using capfront::test_support::tool_run;

const std::string block_folder = fs::path(BAD_BLOCK).parent_path().string();
const std::string component_folder = fs::path(BAD_COMPONENT).parent_path().string();

// A sine through BadBlock, hit every 1e-4 s for 10 ms; with `tolerance`, a
// Monte Carlo of the sine's amplitude is possible.
constexpr const char* block_model = R"(connections = ["wave.out -> bad.in"]
[model]
stop_time = 1e-2
base_step = 1e-4
[blocks.wave]
type = "sine"
amplitude = 1
frequency = 100
phase = 0
bias = 0
[blocks.bad]
plugin = "BadBlock"
[log]
signals = ["bad.out"]
[tolerance]
"wave.amplitude" = "tol=1%"
)";

// A sine into an RC low-pass whose resistor is BadComponent, 5 ms; `.tol`
// gives the resistance a spread for a Monte Carlo.
constexpr const char* component_netlist = R"(rc low-pass through a misbehaving resistor
v1 in 0 sin(0 1 1k)
nr in out BadComponent R=1k
c1 out 0 1u
.tol nr.r tol=1%
.tran 10u 5m
.end
)";

struct fault_case {
  std::string name;
  std::string fault, in;  // what BadBlock or BadComponent does wrong, and where
  double after;           // from this simulated time on
  std::string command;    // {sfun}, {netsim}, {model}, {netlist}, {blocks}, {components} filled in
  std::string input;      // standard input
  std::string what;       // how the message says what happened
  std::string method;     // how it names the method
  std::string instance;   // "" when there is none to name
  bool timed;             // whether it gives the simulated time
};

const std::string eval_lines = R"({"params": [], "inputs": [1]}
{"inputs": [2]}
{"inputs": [3]}
{"inputs": [4]}
)";

std::string what_of(const std::string& fault) {
  if (fault == "segv") return "crashed (SIGSEGV, invalid memory access)";
  if (fault == "overflow") return "crashed (SIGSEGV, invalid memory access)";
  if (fault == "bus") return "crashed (SIGBUS, bus error)";
  if (fault == "fpe") return "crashed (SIGFPE, arithmetic exception)";
  if (fault == "ill") return "crashed (SIGILL, illegal instruction)";
  if (fault == "abort") return "aborted (SIGABRT)";
  if (fault == "exit") return "called exit(0)";
  return "ran past the time limit of 2 s";
}

const std::string sfun_run = "{sfun} run {model} --quiet --plugin-path {blocks} --time-limit 2 -o {folder}/out.csv";
const std::string sfun_mc = "{sfun} run {model} --quiet --plugin-path {blocks} --mc 4 --jobs 2 --table {folder}/runs.csv";
const std::string netsim_run = "{netsim} run {netlist} --quiet -o {folder}/out.csv --plugin-path {components} --time-limit 2";
const std::string netsim_mc = "{netsim} run {netlist} --quiet --plugin-path {components} --time-limit 2 --mc 4 --jobs 2 "
                              "--table {folder}/runs.csv";
const std::string residual = "method slot 3 (residual) of equation 1";

std::vector<fault_case> fault_cases() {
  std::vector<fault_case> cases;
  // Every kind of fault where the runs spend their time: a block's sample
  // hit and a component's residual.
  for (const std::string fault : {"segv", "bus", "fpe", "ill", "abort", "exit", "loop", "overflow"}) {
    cases.push_back({"sfun_run_" + fault, fault, "mdlOutputs", 5e-3, sfun_run, "", what_of(fault), "mdlOutputs",
                     "block 'bad'", true});
    cases.push_back({"netsim_run_" + fault, fault, "residual", 1e-3, netsim_run, "", what_of(fault), residual,
                     "instance 'nr'", true});
  }
  // The other paths into a plug-in, one fault each.
  cases.push_back({"sfun_eval_hit", "segv", "mdlOutputs", 2, "{sfun} eval {bad_block}", eval_lines,
                   what_of("segv"), "mdlOutputs", "", true});
  cases.push_back({"sfun_eval_load", "exit", "load", 0, "{sfun} eval {bad_block}", eval_lines, what_of("exit"),
                   "its constructors, while loading", "", false});
  cases.push_back({"sfun_info_unload", "abort", "unload", 0, "{sfun} info {bad_block}", "", what_of("abort"),
                   "its destructors, while unloading", "", false});
  cases.push_back({"sfun_info_sizes", "exit", "mdlInitializeSizes", 0, "{sfun} info {bad_block}", "",
                   what_of("exit"), "mdlInitializeSizes", "", false});
  cases.push_back({"sfun_trim_load", "abort", "load", 0, "{sfun} trim {bad_block} --params [] --inputs [1]", "",
                   what_of("abort"), "its constructors, while loading", "", false});
  cases.push_back({"sfun_run_sample_times", "ill", "mdlInitializeSampleTimes", 0, sfun_run, "", what_of("ill"),
                   "mdlInitializeSampleTimes", "block 'bad'", false});
  cases.push_back({"sfun_run_terminate", "exit", "mdlTerminate", 1e-2, sfun_run, "", what_of("exit"), "mdlTerminate",
                   "block 'bad'", true});
  cases.push_back({"sfun_run_worker", "overflow", "mdlOutputs", 5e-3, sfun_mc, "",
                   what_of("overflow"), "mdlOutputs", "block 'bad'", true});
  cases.push_back({"netsim_inspect_builder", "segv", "builder", 0,
                   "{netsim} inspect {bad_component} R=1", "", what_of("segv"), "the builder", "", false});
  cases.push_back({"netsim_inspect_residual", "fpe", "residual", 0.5,
                   "{netsim} inspect {bad_component} R=1 --inputs 0.5,0,0,0,0", "", what_of("fpe"), residual, "",
                   true});
  cases.push_back({"netsim_run_load", "exit", "load", 0, netsim_run, "", what_of("exit"),
                   "its constructors, while loading", "", false});
  cases.push_back({"netsim_run_mexFunction", "abort", "mexFunction", 0, netsim_run, "", what_of("abort"),
                   "mexFunction", "", false});
  cases.push_back({"netsim_run_setup", "segv", "setup", 1, netsim_run, "", what_of("segv"), "setup",
                   "instance 'nr'", false});
  cases.push_back({"netsim_run_partials", "bus", "residual partials", 1e-3, netsim_run, "", what_of("bus"),
                   "method slot 8 (residual partials) of equation 1", "instance 'nr'", true});
  cases.push_back({"netsim_run_cleanup", "exit", "cleanup", 1, netsim_run, "", what_of("exit"), "cleanup",
                   "instance 'nr'", false});
  cases.push_back({"netsim_run_worker", "overflow", "residual", 1e-3, netsim_mc, "",
                   what_of("overflow"), residual, "instance 'nr'", true});
  return cases;
}

std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

tool_run run_case(const fault_case& c, const fs::path& folder) {
  std::ofstream(folder / "model.toml") << block_model;
  std::ofstream(folder / "rc.cir") << component_netlist;
  const std::string command = filled(c.command, {{"{sfun}", "'" SFUN_PROGRAM "'"},
                                                 {"{netsim}", "'" NETSIM_PROGRAM "'"},
                                                 {"{model}", "'" + (folder / "model.toml").string() + "'"},
                                                 {"{netlist}", "'" + (folder / "rc.cir").string() + "'"},
                                                 {"{folder}", "'" + folder.string() + "'"},
                                                 {"{blocks}", "'" + block_folder + "'"},
                                                 {"{components}", "'" + component_folder + "'"},
                                                 {"{bad_block}", "'" BAD_BLOCK "'"},
                                                 {"{bad_component}", "'" BAD_COMPONENT "'"}});
  // The outer timeout turns a hang into a failure (status 124), not a stuck suite.
  return run_tool(fmt::format("BAD_PLUGIN_FAULT={} BAD_PLUGIN_IN='{}' BAD_PLUGIN_AFTER={} timeout 60 {}", c.fault,
                              c.in, c.after, command),
                  c.input);
}

void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

class PluginFault : public ::testing::TestWithParam<fault_case> {};

TEST_P(PluginFault, EndsWithStatus4AndAMessageNamingTheCall) {
  const fault_case& c = GetParam();
  scratch_folder folder;
  const auto r = run_case(c, folder.path);
  EXPECT_EQ(r.status, 4) << r.err;
  const std::string plugin = c.command.find("netsim") != std::string::npos ? "BadComponent" : "BadBlock";
  const std::string tool = c.command.find("netsim") != std::string::npos ? "netsim" : "sfun";
  std::string expected = tool + ": plug-in '" + plugin + "' " + c.what + " in " + c.method;
  if (!c.instance.empty()) expected += " of " + c.instance;
  const auto at = r.err.find(expected);
  ASSERT_NE(at, std::string::npos) << "expected: " << expected << "\ngot: " << r.err;
  const std::string rest = r.err.substr(at + expected.size(), r.err.find('\n', at) - at - expected.size());
  if (!c.timed) {
    EXPECT_EQ(rest, "") << r.err;
    return;
  }
  // The time is that of the call that misbehaved: the first at or after
  // `after`, which a block hit every 1e-4 s and a transient step reach
  // within a step.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(rest, m, std::regex(" at t = (\\S+) s"))) << r.err;
  const double t = std::stod(m[1]);
  EXPECT_GE(t, c.after) << r.err;
  EXPECT_LE(t, c.after + 1e-4) << r.err;
  EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(BothTools, PluginFault, ::testing::ValuesIn(fault_cases()),
                         [](const auto& info) { return info.param.name; });

// Nothing set: the same commands run to the end and exit 0, so the cases
// above fail for the fault alone.
TEST(PluginFault, WellBehavedPluginsRunCleanly) {
  scratch_folder folder;
  std::set<std::string> commands;
  for (const auto& c : fault_cases()) {
    if (!commands.insert(c.command).second) continue;
    fault_case clean = c;
    clean.fault = "none";
    const auto r = run_case(clean, folder.path);
    if (c.command.find("trim") != std::string::npos) {
      EXPECT_EQ(r.status, 2) << r.err;  // BadBlock has no trim inputs to trim
      EXPECT_NE(r.err.find("trim_code_1"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    }
    EXPECT_EQ(r.err.find("plug-in 'Bad"), std::string::npos) << c.name << ": " << r.err;
  }
}

// A fatal signal while no plug-in call is in progress is the tool's own:
// it is not reported as a plug-in's, nor turned into status 4.
TEST(PluginFault, FaultOutsidePluginCodeKeepsItsCourse) {
  const auto r = run_tool(fmt::format("sleep 3 </dev/null 2>/dev/null | '{}' eval '{}' & sleep 0.5; kill -SEGV $!; "
                                      "wait $!; echo status $?",
                                      SFUN_PROGRAM, BAD_BLOCK));
  // Killed by the signal, or reported by AddressSanitizer's own handler.
  EXPECT_TRUE(r.out == "status 139\n" || r.err.find("AddressSanitizer") != std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.err.find("plug-in"), std::string::npos) << r.err;
}

// Whether every line of `text` matches `line` (the first one `header`), and
// there are `lines` of them in all (0: any number from one).
bool lines_match(const std::string& text, const std::string& header, const std::string& line, std::size_t lines) {
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l); ++n)
    if (!std::regex_match(l, std::regex(n == 0 ? header : line))) return false;
  return text.ends_with('\n') && (lines == 0 ? n > 1 : n == lines);
}

// What a plug-in prints to standard output (stdio and write(2) alike) goes
// to standard error: the tool's CSV table and JSON answers stay whole, on
// standard output or on a file named /dev/stdout.
TEST(PluginFault, WhatAPluginPrintsStaysOffTheToolsOutput) {
  const std::string numbers = "-?[0-9.e+-]+(,-?[0-9.e+-]+)+";
  const std::string answer = "\\{\"outputs\": \\[[0-9]+\\], \"messages\": \\[\\]\\}";
  const struct {
    std::string command, method, header, line;
    std::size_t lines;
  } cases[] = {
      {"{sfun} run {model} --quiet --plugin-path {blocks}", "mdlOutputs", "time,bad\\.out", numbers, 0},
      {"{sfun} run {model} --quiet --plugin-path {blocks} -o /dev/stdout", "mdlOutputs", "time,bad\\.out", numbers, 0},
      {"{netsim} run {netlist} --quiet --plugin-path {components}", "residual", "time,v\\(in\\),v\\(out\\),.*", numbers, 0},
      {"{sfun} eval {bad_block}", "mdlOutputs", answer, answer, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    scratch_folder folder;
    const auto r = run_case({"print", "print", c.method, 0, c.command, eval_lines, "", "", "", false}, folder.path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lines_match(r.out, c.header, c.line, c.lines)) << r.out.substr(0, 2000);
    EXPECT_NE(r.err.find("plug-in chatter by printf\n"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("plug-in chatter by write\n"), std::string::npos) << r.err.substr(0, 2000);
  }
}

// --time-limit with no plug-in call in progress names the simulated time
// reached, which lies between the start and the stop time.
TEST(TimeLimit, EndsALongRunAtTheSimulatedTimeReached) {
  scratch_folder folder;
  std::ofstream(folder.path / "long.cir") << "rc for a very long time\nv1 in 0 sin(0 1 1k)\nr1 in out 1k\n"
                                             "c1 out 0 1u\n.tran 10 3000\n.end\n";
  std::ofstream(folder.path / "long.toml") << "connections = [\"wave.out -> g.in\"]\n[model]\nstop_time = 1e6\n"
                                              "base_step = 1e-6\n[blocks.wave]\ntype = \"sine\"\namplitude = 1\n"
                                              "frequency = 1000\nphase = 0\nbias = 0\n[blocks.g]\ntype = \"gain\"\n"
                                              "gain = 2\n[log]\nsignals = [\"g.out\"]\ndecimation = 1000000\n";
  const std::string out = (folder.path / "out.csv").string();
  for (const auto& [tool, command] :
       {std::pair{"netsim", fmt::format("'{}' run '{}' -o '{}' --quiet --time-limit 0.5", NETSIM_PROGRAM,
                                         (folder.path / "long.cir").string(), out)},
        std::pair{"sfun", fmt::format("'{}' run '{}' -o '{}' --quiet --time-limit 0.5", SFUN_PROGRAM,
                                       (folder.path / "long.toml").string(), out)}}) {
    const auto r = run_tool("timeout 60 " + command);
    EXPECT_EQ(r.status, 4) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m,
                                  std::regex(std::string(tool) +
                                             ": time limit of 0.5 s reached at simulated time t = (\\S+) s\n")))
        << r.err;
    const double t = std::stod(m[1]);
    EXPECT_GT(t, 0.0) << r.err;
    EXPECT_LT(t, 1e6) << r.err;
  }
}

TEST(TimeLimit, MustBeAPositiveNumberOfSeconds) {
  for (const char* program : {SFUN_PROGRAM, NETSIM_PROGRAM})
    for (const char* limit : {"0", "-1", "soon"}) {
      const auto r = run_tool(fmt::format("'{}' run nothing --time-limit {}", program, limit));
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find("--time-limit"), std::string::npos) << r.err;
    }
}

}  // namespace
