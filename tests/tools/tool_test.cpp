// sfun and netsim run as separate processes, on what a user or a script may
// hand them by mistake.
#include "json_io.h"
#include "number_text.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::copy_prefix;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;
using capfront::test_support::same_bits;
using capfront::test_support::tool_run;
using capfront::test_support::write_file;

// Used as the start of shell command lines, and in HelpOnceAndVersion as a path whose file name
// must equal the name --version prints, so each must stay a bare program path with no arguments.
const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;
// Taking front() needs at least one build folder. BadPluginFilesAreRefusedUnopened expects both
// Arbolin.mexa64 and Galdry.mexa64 in this first one.
const fs::path plugins = capfront::test_support::build_plugin_folders().front();

// A fragment of a JSON object without its braces: each user puts "{" before it and an "inputs"
// member and "}" after it, so one parameter set serves several requests.
const std::string cattrel_params =
    R"("params": [[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1], [0.5]])";

// The number grammar, read directly and through both tools: netsim stores a
// parameter as read (and prints it back exactly), sfun takes it as an input.
TEST(Tools, OneNumberGrammar) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct spelling {
    // Pasted unescaped into a single-quoted shell argument and into a JSON string, so a new
    // spelling must hold no quote and no backslash.
    std::string text;
    bool valid;
    // Read only when valid is true; the 0 in the refused rows is a filler.
    double value;
  };
  // Too small and too large are treated differently: 1e-400 underflows to a zero that keeps its
  // sign, while 1e999 is refused. 4e-324 lies above half the smallest subnormal double, so it
  // rounds up to that value, written here as 5e-324. NaN and Inf count only in exactly this case.
  const spelling spellings[] = {
      {"1", true, 1.0},         {"-2.5", true, -2.5},      {"0.125e1", true, 1.25},
      {".5", true, 0.5},        {"5.", true, 5.0},         {"1E-3", true, 1e-3},
      {"-0", true, -0.0},       {"Inf", true, inf},        {"-Inf", true, -inf},
      {"1e-400", true, 0.0},    {"-1e-400", true, -0.0},   {"4e-324", true, 5e-324},
      {"NaN", true, NAN},       {"1e999", false, 0},       {"-1e999", false, 0},
      {"nan", false, 0},        {"-nan", false, 0},        {"nan(0x123)", false, 0},
      {"inf", false, 0},        {"infinity", false, 0},    {"+Inf", false, 0},
      {"+1", false, 0},         {"+-1", false, 0},         {"--1", false, 0},
      {"0x10", false, 0},       {" 1", false, 0},          {"1 ", false, 0},
      {"", false, 0},           {"1e", false, 0},          {".", false, 0},
      {"1,5", false, 0},        {"e5", false, 0},
  };
  for (const auto& s : spellings) {
    SCOPED_TRACE("'" + s.text + "'");
    double read = 0;
    std::string error;
    try {
      read = capfront::read_number(s.text, "x");
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
    // An empty message stands for success, so the one comparison catches both a valid text refused
    // and a bad text accepted.
    EXPECT_EQ(error.empty(), s.valid) << error;
    if (s.valid) {
      // NaN equals nothing, itself included, so it needs its own test. The others go through
      // same_bits because == would take 0 for -0 and miss a lost sign.
      EXPECT_TRUE(std::isnan(s.value) ? std::isnan(read) : same_bits(read, s.value)) << read;
    } else {
      // Only 1e999 and -1e999 contain "e999": they are well formed but overflow. Every other
      // refused row is malformed and gets the other message.
      const std::string expected = s.text.find("e999") != std::string::npos ? "out of the range of a double"
                                                                             : "is not a number";
      EXPECT_NE(error.find(expected), std::string::npos) << error;
    }

    // The single quotes keep blanks, parentheses and an empty value inside one argument, so that
    // 'R= 1' reaches netsim with its space and is refused for it.
    const auto inspected = run_tool(netsim + " inspect Galdry 'R=" + s.text + "'");
    EXPECT_EQ(inspected.status, s.valid ? 0 : 2) << inspected.err;
    if (s.valid) {
      // The position [4][1] ties this to where R's value stands in the parameter list printed for
      // Galdry. JSON has no number for infinity or NaN, so the expected value also passes through
      // json_number and the parser before the two are compared.
      const auto stored = nlohmann::json::parse(inspected.out)["parameters"][4][1];
      EXPECT_EQ(stored, nlohmann::json::parse(capfront::json_number(s.value))) << inspected.out;
    } else {
      // rfind with position 0 tests for a prefix. The text stops after "is " because the reason
      // that follows differs between malformed and overflowing numbers.
      EXPECT_EQ(inspected.err.rfind("netsim: parameter 'R': '" + s.text + "' is ", 0), 0u) << inspected.err;
    }

    // The number travels as a JSON string, so spellings that JSON's own grammar refuses, such as
    // .5 and 5., still get past the JSON parser to be judged as numbers.
    const auto evaluated =
        run_tool(sfun + " eval Cattrel", "{" + cattrel_params + R"(, "inputs": [[1, 0], ")" + s.text + "\"]}\n");
    const auto answer = nlohmann::json::parse(evaluated.out);
    // A refused number is looked for in the answer, not in the exit status: the reply is still
    // valid JSON, with "error" in place of "outputs".
    EXPECT_EQ(answer.contains("outputs"), s.valid) << evaluated.out;
    if (!s.valid) {
      EXPECT_NE(answer["error"].get<std::string>().find("'" + s.text + "' is "), std::string::npos) << evaluated.out;
    }
  }
}

// A built-in device's tables by its model type or letter, in any case; an
// unknown type names those there are.
TEST(Tools, InspectBuiltinPrintsTheParameterTables) {
  const auto d = run_tool(netsim + " inspect --builtin d");
  ASSERT_EQ(d.status, 0) << d.err;
  const auto json = nlohmann::json::parse(d.out);
  EXPECT_EQ(json["model_type"], "D");
  const auto& rows = json["model_parameters"];
  const auto cjo = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r["name"] == "CJO"; });
  ASSERT_NE(cjo, rows.end()) << d.out;
  EXPECT_EQ((*cjo)["alias"], "CJ0");
  EXPECT_EQ((*cjo)["unit"], "F");
  const auto fc = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r["name"] == "FC"; });
  ASSERT_NE(fc, rows.end());
  // Together these two describe a range open at its upper end: 0.999 lies inside it and 1 does
  // not.
  EXPECT_EQ((*fc)["max"], 1);
  EXPECT_EQ((*fc)["max_included"], false);
  const auto r = run_tool(netsim + " inspect --builtin R");
  ASSERT_EQ(r.status, 0) << r.err;
  // A device without model parameters leaves the key out altogether; an empty table would fail
  // here.
  EXPECT_FALSE(nlohmann::json::parse(r.out).contains("model_parameters"));
  const auto bad = run_tool(netsim + " inspect --builtin QQ");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("model types: D"), std::string::npos) << bad.err;
  // A plug-in name and --builtin exclude each other, even though each is accepted alone.
  EXPECT_EQ(run_tool(netsim + " inspect Galdry --builtin D").status, 2);
}

// Mode flags are decimal 32-bit integers, no more and no other spelling.
TEST(Tools, ModeFlagsAreDecimalInt32) {
  // The = keeps option and value in one argument, so a list that begins with a minus sign, as in
  // the second good case, stays attached to --modes.
  const std::string base = netsim + " inspect Fennick --modes=";
  for (const std::string good : {"0,1", "-2147483648,2147483647"}) {
    const auto r = run_tool(base + good);
    EXPECT_EQ(r.status, 0) << good << ": " << r.err;
  }
  // 2147483648 and -2147483649 are one past either end of the range accepted above. The empty text
  // makes the list "0,", whose missing second flag must be reported and not dropped.
  for (const std::string bad : {"+1", " 1", "1 ", "1.0", "0x1", "1e0", "2147483648", "-2147483649", "", "-"}) {
    // The valid 0 in front makes the bad text the second flag, which the message counts from 1 as
    // "flag 2".
    const auto r = run_tool(base + "'0," + bad + "'");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, "netsim: --modes flag 2: '" + bad + "' is not a 32-bit integer\n") << bad;
  }
}

// A usage error exits 2 with one line that points to --help.
TEST(Tools, UsageErrorsExitTwoWithAHint) {
  const std::string cases[] = {
      sfun,
      sfun + " bogus X",
      sfun + " --bogus",
      sfun + " eval",
      sfun + " info Arbolin --params",
      sfun + " eval Arbolin --plugin-path",
      sfun + " info Arbolin extra",
      netsim,
      netsim + " bogus",
      netsim + " inspect",
      netsim + " inspect Galdry --inputs",
      netsim + " inspect Galdry --bogus",
  };
  for (const auto& command : cases) {
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_TRUE(r.out.empty()) << command << ": " << r.out;
    const auto lines = std::count(r.err.begin(), r.err.end(), '\n');
    // Counting newlines pins standard error to exactly two complete lines; the next check does not
    // care which of them mentions --help.
    EXPECT_EQ(lines, 2) << command << ": " << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << command << ": " << r.err;
  }
  EXPECT_NE(run_tool(sfun + " bogus X").err.find("unknown command 'bogus'"), std::string::npos);
}

TEST(Tools, HelpOnceAndVersion) {
  for (const auto& tool : {sfun, netsim}) {
    const auto help = run_tool(tool + " --help");
    EXPECT_EQ(help.status, 0);
    const auto first_line = help.out.substr(0, help.out.find('\n'));
    // An empty first line would be found at every position and make the count below meaningless.
    ASSERT_FALSE(first_line.empty());
    std::size_t copies = 0;
    for (auto at = help.out.find(first_line); at != std::string::npos; at = help.out.find(first_line, at + 1)) ++copies;
    EXPECT_EQ(copies, 1u) << help.out;
    // A command's details show in its own help, not again in the tool's.
    const std::string command = tool == sfun ? " eval" : " inspect";
    // Each phrase must be absent from the tool's help and present in the command's. The second
    // check keeps the first honest: were the phrase reworded, its absence alone would prove
    // nothing.
    const std::string detail = tool == sfun ? "One block instance serves" : "Doubles print so that";
    EXPECT_EQ(help.out.find(detail), std::string::npos) << help.out;
    EXPECT_NE(run_tool(tool + command + " --help").out.find(detail), std::string::npos);
    const auto version = run_tool(tool + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, fs::path(tool).filename().string() + " " + CAPFRONT_VERSION + "\n");
  }
}

// Every help text fits 80 columns and names the manual and the docs; the
// fault-injection options tests use are left out of it but still accepted.
TEST(Tools, HelpFits80ColumnsAndLeavesOutTestOnlyOptions) {
  // The empty name stands for the tool's own help, which alone must also name the manual page and
  // the docs folder.
  const std::pair<std::string, std::vector<std::string>> commands[] = {
      {sfun, {"", "eval", "info", "trim", "list", "run", "check"}}, {netsim, {"", "inspect", "list", "run"}}};
  for (const auto& [tool, names] : commands)
    for (const auto& command : names) {
      const auto help = run_tool(tool + " " + command + " --help");
      SCOPED_TRACE(tool + " " + command);
      ASSERT_EQ(help.status, 0) << help.err;
      std::istringstream lines(help.out);
      // size() counts bytes, so a character outside ASCII uses up more than one of the 80.
      for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
      if (command.empty()) {
        const std::string page = fs::path(tool).filename().string() + "(1)";
        EXPECT_NE(help.out.find(page), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("share/doc/capfront"), std::string::npos) << help.out;
      }
    }
  const auto run_help = run_tool(netsim + " run --help").out;
  // Without its first letter, "ault injection" matches the phrase with a capital or a small f.
  for (const char* hidden : {"--nan-at-call", "--fail-operation", "--fail-allocation", "ault injection"})
    EXPECT_EQ(run_help.find(hidden), std::string::npos) << hidden;
  const scratch_folder folder;
  write_file(folder.path / "r.cir", "divider\nV1 a 0 DC 1\nR1 a 0 1k\n.op\n.end\n");
  const auto injected = run_tool(netsim + " run " + (folder.path / "r.cir").string() + " --fail-operation 1000");
  EXPECT_EQ(injected.status, 0) << injected.err;
  EXPECT_NE(injected.err.find("fault injection counted"), std::string::npos) << injected.err;
}

// Output that cannot be written and input that cannot be read end with a
// message on standard error and exit status 2.
TEST(Tools, UnwritableOutputAndUnreadableInputFail) {
  // A complete, valid request, so that in the eval cases with a bad output only the writing can
  // fail.
  const std::string line = "{" + cattrel_params + R"(, "inputs": [[1, 0], 1]})" "\n";
  // /dev/full opens normally but fails each write for lack of space, >&- starts the tool with
  // standard output closed, and </ makes standard input a directory, which opens but cannot be
  // read.
  const std::string cases[] = {
      sfun + " eval Cattrel >/dev/full",
      sfun + " eval Cattrel >&-",
      sfun + " info Cattrel >/dev/full",
      sfun + " info Cattrel >&-",
      netsim + " inspect Galdry R=1 >/dev/full",
      netsim + " inspect Galdry R=1 >&-",
      sfun + " eval Cattrel </",
  };
  for (const auto& command : cases) {
    const auto r = run_tool(command, line);
    EXPECT_EQ(r.status, 2) << command << ": " << r.err;
    const bool reading = command.ends_with("</");
    EXPECT_NE(r.err.find(reading ? "cannot read standard input" : "cannot write standard output"), std::string::npos)
        << command << ": " << r.err;
  }
}

// A file that is no plug-in is refused before it is opened: both tools exit 2
// naming it, and a foreign library's constructor (which prints and exits 99)
// never runs.
TEST(Tools, BadPluginFilesAreRefusedUnopened) {
  scratch_folder scratch;
  struct tool {
    std::string command, plugin;
  };
  const tool tools[] = {{sfun + " info ", "Arbolin"}, {netsim + " inspect ", "Galdry"}};
  for (const auto& t : tools) {
    const fs::path whole = plugins / (t.plugin + ".mexa64");
    const auto size = fs::file_size(whole);
    // The last cut drops a single byte, so a check of the file's beginning alone would not be
    // enough. The explicit type gives all three list elements the same type, which the braced list
    // needs.
    for (const std::uintmax_t cut : {std::uintmax_t(4096), size / 2, size - 1}) {
      // Each cut gets a folder of its own, such as Arbolin_4096/Arbolin.mexa64. The file keeps the
      // plug-in's real name so that the same folder can serve as a search path below.
      const fs::path copy = scratch.path / (t.plugin + "_" + std::to_string(cut)) / (t.plugin + ".mexa64");
      fs::create_directories(copy.parent_path());
      copy_prefix(whole, copy, cut);
      const auto r = run_tool(t.command + copy.string());
      EXPECT_EQ(r.status, 2) << copy;
      EXPECT_NE(r.err.find("'" + copy.string() + "' is truncated or not a plug-in ("), std::string::npos) << r.err;
      // On the search path the bad copy is passed over for the good one.
      const auto searched = run_tool(t.command + "--plugin-path " + copy.parent_path().string() + " " + t.plugin);
      EXPECT_EQ(searched.status, 0) << searched.err;
    }
    // Loading a library runs its constructor, so status 2 instead of 99, together with empty
    // output, shows that it was never loaded.
    const auto foreign = run_tool(t.command + FOREIGN_LIBRARY);
    EXPECT_EQ(foreign.status, 2) << foreign.err;
    EXPECT_EQ(foreign.out, "");
    EXPECT_NE(foreign.err.find("' is not a "), std::string::npos) << foreign.err;

    const auto folder = run_tool(t.command + scratch.path.string());
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("' is a directory, not a plug-in file"), std::string::npos) << folder.err;
    const fs::path fifo = scratch.path / "fifo.mexa64";
    // Both tools share the scratch folder, and mkfifo fails on an existing name, so the second
    // round reuses the first one's FIFO. Nothing ever writes to it: a tool that opened it for
    // plain reading would block instead of reporting.
    if (!fs::exists(fifo)) {
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    const auto piped = run_tool(t.command + fifo.string());
    EXPECT_EQ(piped.status, 2);
    EXPECT_NE(piped.err.find("' is a FIFO, not a plug-in file"), std::string::npos) << piped.err;
  }
}

}  // namespace

namespace {

// What both run commands share: --quiet drops the summary line, --signals
// takes a comma list or words, --window wants T1:T2; and netsim with .meas
// cards and no -o prints only its measurements.
TEST(Tools, RunCommandsAgreeOnTheirPictureOptions) {
  scratch_folder folder;
  const auto netlist = folder.path / "rc.cir", model = folder.path / "ramp.toml", png = folder.path / "p.png";
  // The temporary stream closes at the end of the statement, so the file is complete before a tool
  // reads it; the model below is written the same way.
  std::ofstream(netlist) << "rc\nV1 in 0 PULSE(0 1 0 1n 1n 1 2)\nR1 in out 1k\nC1 out 0 1u\n.tran 10u 2m\n"
                            ".meas tran v1m FIND v(out) AT=1m\n.end\n";
  std::ofstream(model) << "connections = [\"r.out -> g.in\"]\n[model]\ntitle = \"ramp\"\nstop_time = 1e-3\n"
                          "base_step = 1e-4\n[blocks.r]\ntype = \"ramp\"\nslope = 1\n[blocks.g]\ntype = \"gain\"\n"
                          "gain = 2\n[log]\nsignals = [\"r.out\", \"g.out\"]\n";
  const auto measured = run_tool(netsim + " run --quiet " + netlist.string());
  EXPECT_EQ(measured.status, 0) << measured.err;
  EXPECT_EQ(measured.err, "");
  // R times C is 1k * 1u = 1 ms, so 1 ms after the step v(out) is 1 - exp(-1) = 0.632. Only the
  // leading digits are compared, which leaves room for the integration error.
  EXPECT_EQ(measured.out.rfind("v1m = 0.63", 0), 0u) << "the measurement alone, not the table: " << measured.out;
  EXPECT_EQ(std::count(measured.out.begin(), measured.out.end(), '\n'), 1);
  const struct {
    std::string tool, file, signals;
  } runs[] = {{netsim, netlist.string(), "v(in),v(out)"}, {netsim, netlist.string(), "v(in) v(out)"},
              {sfun, model.string(), "r.out,g.out"}, {sfun, model.string(), "r.out g.out"}};
  for (const auto& r : runs) {
    SCOPED_TRACE(r.tool + " --signals " + r.signals);
    // Without this, a picture left by an earlier round could satisfy the size check. Removing a
    // file that does not exist is no error, so the first round passes too.
    fs::remove(png);
    // -o sends the table to a file, the window lies inside both the 2 ms and the 1 ms run, and the
    // quotes shield the parentheses and the space in the signal list from the shell.
    const auto drawn = run_tool(r.tool + " run --quiet " + r.file + " -o " + (folder.path / "t.csv").string() +
                                " --plot " + png.string() + " --window 0:0.5e-3 --signals '" + r.signals + "'");
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    // file_size throws when the file is missing, so a picture that was never written fails the
    // test here as well.
    EXPECT_GT(fs::file_size(png), 10000u);
    const auto refused = run_tool(r.tool + " run --quiet " + r.file + " --plot " + png.string() + " --window 2:1");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--window wants T1:T2 with T1 below T2, not '2:1'"), std::string::npos) << refused.err;
  }
}

}  // namespace
