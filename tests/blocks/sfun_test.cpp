// The sfun tool end to end, on the real plug-in files.
#include "json_io.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Only output lines that parse as JSON go into `lines`; `text` keeps the whole standard output, so
// a test can still print or search what was not JSON.
struct run_result {
  std::vector<nlohmann::json> lines;
  std::string text;
  int status;
  std::string log;  // standard error
};

// The arguments are appended to the program path as they stand, without quoting, so a caller must
// pass text that already splits into the intended words. `input` is the text the tool is fed, one
// request per line.
run_result run_sfun(const std::string& arguments, const std::string& input) {
  const auto run = capfront::test_support::run_tool(std::string(SFUN_PROGRAM) + " " + arguments, input);
  run_result r{{}, run.out, run.status, run.err};
  std::istringstream lines(r.text);
  // A line that is not valid JSON is skipped without a failure, so an index into `lines` counts
  // JSON answers and not output lines. Tests therefore assert the number of answers before they
  // index.
  for (std::string line; std::getline(lines, line);)
    if (nlohmann::json::accept(line)) r.lines.push_back(nlohmann::json::parse(line));
  return r;
}

// A bare `"params"` member without braces, so that a caller can add `"inputs"` beside it in the
// same object. The four parameters hold 9, 6, 5 and 1 elements; the last is the sample time in
// seconds.
const std::string arbolin_params =
    R"("params": [[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95],)"
    R"( [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3], [1e3, 10e3, 100e3, 10e-9, 100e-12], [0.001]])";

TEST(Sfun, EvalAnswersEveryLine) {
  const auto r = run_sfun("eval Arbolin",
                          "{" + arbolin_params + R"(, "inputs": [1, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3]})" "\n"
                          R"({"inputs": [1, 1.1e-12, 1.0e-12, "NaN", 3, 5, 1e-3]})" "\n"
                          R"({"inputs": [1, 2]})" "\n"
                          "not json\n"
                          R"({"params": [[1], [1], [1], {"class": "int32", "value": [1]}]})" "\n");
  // One answer per input line, errors included; a fatal assertion, because everything below
  // indexes up to 4.
  ASSERT_EQ(r.lines.size(), 5u) << r.text;
  // The first output is complex and arrives as a pair [real, imaginary]; the second is real and
  // arrives as a plain number.
  const auto& first = r.lines[0]["outputs"];
  EXPECT_NEAR(first[0][0].get<double>(), 0.5113441455, 1e-10);
  EXPECT_NEAR(first[0][1].get<double>(), -0.2703272888, 1e-10);
  EXPECT_NEAR(first[1].get<double>(), 0.09875704922, 1e-11);
  // An invalid input value is not an errored line: the answer still has outputs, with the block's
  // message beside them. Output 0 drops to zero while output 1 keeps its earlier value.
  EXPECT_EQ(r.lines[1]["messages"], nlohmann::json::array({"HR/WR Mode Error!"}));
  EXPECT_EQ(r.lines[1]["outputs"][0], nlohmann::json::array({0, 0}));
  EXPECT_EQ(r.lines[1]["outputs"][1], first[1]);  // held through the invalid hit
  // `"line"` counts input lines from 1, so the third line is reported as 3 although it sits at
  // index 2.
  EXPECT_EQ(r.lines[2], nlohmann::json::parse(R"({"error": "Arbolin: \"inputs\" must be an array of 7 values, one per input port, not an array [1, 2]", "line": 3})"));
  EXPECT_TRUE(r.lines[3]["error"].get<std::string>().starts_with("not valid JSON")) << r.lines[3];
  EXPECT_EQ(r.lines[3]["line"], 4);
  // The int32 class reaches the block's own parameter check, whose wording comes back without the
  // "Arbolin:" prefix that the tool puts before its own complaints.
  EXPECT_EQ(r.lines[4], nlohmann::json::parse(R"({"error": "4th parameter to S-function must be real \"sample time\"", "line": 5})"));
  // Errors do not end the session, but they must show in the exit status once the input is used
  // up.
  EXPECT_NE(r.status, 0);
}

// The same values as in `arbolin_params`, kept apart so that `params_with` can swap one vector and
// leave the other three valid.
const std::string transformer = "[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95]";
const std::string tias_vector = "[100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3]";
const std::string diffamp_vector = "[1e3, 10e3, 100e3, 10e-9, 100e-12]";
const std::string operating_inputs = R"("inputs": [1, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3])";

// Parameters with one of them replaced by `p` (counted from 1).
std::string params_with(int position, const std::string& p) {
  // `position` must be 1 to 4, since it indexes this array unchecked. The result has no braces;
  // callers add them, and may append more members first.
  std::string v[4] = {transformer, tias_vector, diffamp_vector, "[0.001]"};
  v[position - 1] = p;
  return R"("params": [)" + v[0] + ", " + v[1] + ", " + v[2] + ", " + v[3] + "]";
}

// For example, nested(3) gives "[[[]]]": valid JSON whose innermost array is empty.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Bad lines, each answered with an error and each followed by a line that
// gives nothing new: its outputs must be those of the first line, so the
// bad line changed neither parameters nor inputs. The last line's message
// time shows that no bad line took a sample hit.
TEST(Sfun, AnErroredLineChangesNothing) {
  // At 60000 levels, code that recurses once per level risks running out of stack, so the reader
  // and the error text must both cope with the depth.
  const std::string deep = nested(60000);
  // Messages quote at most 40 characters of an offending value and then "...", so the expected
  // text shows 40 brackets of the 60000.
  const std::string deep_value = "an array " + std::string(40, '[') + "...";
  // Valid on its own, differing from `diffamp_vector` only in the third element. A line carrying
  // it must be refused for its other fault, and the gain must not be taken on the way.
  const std::string doubled_gain = "[1e3, 10e3, 200e3, 10e-9, 100e-12]";
  // Nine elements, to be set against wrong sizes. [2, 2] gives 4, a plain mismatch; [-9, -1]
  // multiplies to 9, so a check of the product alone would accept it and each element's sign has
  // to be tested.
  const std::string nine = "[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95]";
  const std::string number_rule = " must be a number, not ";
  // The size case [3, 12297829382473034411] needs a check for overflow: the product is 2·2^64 + 1,
  // which wraps to 1 in 64 bits and would look like a small array.
  struct bad_line {
    std::string line, error;  // the whole message, or its start when it ends in "*"
  } cases[] = {
      // A deeply nested value at each place a value is read.
      {"{" + params_with(1, "[" + deep + "]") + "}", "Arbolin: parameter 1 element 1" + number_rule + deep_value},
      {"{" + params_with(2, deep) + "}", "Arbolin: parameter 2 element 1" + number_rule + deep_value},
      {"{" + params_with(3, R"({"class": "double", "value": )" + deep + "}") + "}",
       R"(Arbolin: parameter 3 "value" element 1)" + number_rule + deep_value},
      {"{" + params_with(4, R"({"class": "double", "value": [1], "size": )" + deep + "}") + "}",
       R"(Arbolin: parameter 4: "size" element 1 must be a whole number of 0 or more, not )" + deep_value},
      {"{" + params_with(4, R"({"class": )" + deep + "}") + "}",
       R"(Arbolin: parameter 4: "class" must be a string, not )" + deep_value},
      {R"({"params": )" + deep + "}", "Arbolin: parameter 1 element 1" + number_rule + deep_value},
      {R"({"inputs": )" + deep + "}",
       R"(Arbolin: "inputs" must be an array of 7 values, one per input port, not )" + deep_value},
      {R"({"inputs": [[1, )" + deep + "], 1, 1, 1, 1, 1, 1]}",
       "Arbolin: input port 0 imaginary part" + number_rule + deep_value},
      {R"({"extra": )" + deep + "}", R"(unknown member "extra" (a line has "params" and "inputs"))"},
      {deep, "a line must be a JSON object, not " + deep_value},
      // New parameters with bad inputs, and partly valid inputs.
      {"{" + params_with(3, doubled_gain) + R"(, "inputs": [1, 2]})",
       R"(Arbolin: "inputs" must be an array of 7 values, one per input port, not an array [1, 2])"},
      {R"({"inputs": [2, 1.1e-12, 1.0e-12, 0, 3, 5, "x"]})", "Arbolin: input port 6: 'x' is not a number (a decimal number, NaN, Inf or -Inf)"},
      {R"({"inputs": [")" + std::string(1000000, 'x') + R"(", 1, 1, 1, 1, 1, 1]})",
       "Arbolin: input port 0: '" + std::string(40, 'x') + "'... is not a number (a decimal number, NaN, Inf or -Inf)"},
      {R"({"inputs": 5})", R"(Arbolin: "inputs" must be an array of 7 values, one per input port, not a number 5)"},
      // Sizes.
      {"{" + params_with(4, R"({"class": "double", "value": [1, 2, 3], "size": [3, 12297829382473034411]})") + "}",
       R"(Arbolin: parameter 4: the elements of "size" multiply past what memory can address: an array [3, 12297829382473034411])"},
      {"{" + params_with(4, R"({"class": "double", "value": [1], "size": 1})") + "}",
       R"(Arbolin: parameter 4: "size" must be an array of whole numbers of 0 or more, not a number 1)"},
      {"{" + params_with(4, R"({"class": "double", "value": [1], "size": {"a": 1}})") + "}",
       R"(Arbolin: parameter 4: "size" must be an array of whole numbers of 0 or more, not an object {"a": 1})"},
      {"{" + params_with(1, R"({"class": "double", "value": )" + nine + R"(, "size": [2, 2]})") + "}",
       R"(Arbolin: parameter 1: "size" gives 4 elements, "value" holds 9)"},
      {"{" + params_with(1, R"({"class": "double", "value": )" + nine + R"(, "size": [-9, -1]})") + "}",
       R"(Arbolin: parameter 1: "size" element 1 must be a whole number of 0 or more, not a number -9)"},
      // Cell and struct parameters take nothing.
      {"{" + params_with(2, R"({"class": "cell", "value": [[1]]})") + "}",
       R"(Arbolin: parameter 2: a "cell" parameter takes no "value", "imag" or "size" (it is passed as a 1-by-1 cell with nothing in it))"},
      {"{" + params_with(2, R"({"class": "struct", "size": [1, 1]})") + "}",
       R"(Arbolin: parameter 2: a "struct" parameter takes no "value", "imag" or "size" (it is passed as a 1-by-1 struct with nothing in it))"},
      // The block's own check, and the sample time, which a run cannot change;
      // the good new inputs on the same line are not taken either.
      {"{" + params_with(2, R"("TIAs")") + R"(, "inputs": [2, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3]})",
       R"(2nd parameter to S-function must be real "TIAs")"},
      {"{" + params_with(2, R"({"class": "cell"})") + "}", R"(2nd parameter to S-function must be real "TIAs")"},
      {R"({"params": [)" + transformer + ", " + tias_vector + ", " + doubled_gain + R"(, [0.002]]})",
       "Arbolin: parameter 4 sets the sample time, which cannot change during a run; the old values stay in force"},
      {"{" + params_with(4, "[1, 2]") + R"(, "inputs": [2, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3]})",
       "Arbolin: parameter 4 sets the sample time, which cannot change during a run; the old values stay in force"},
      {"not json", "not valid JSON: parse error at line 1, column 2*"},
  };
  // The baseline: complete parameters and inputs, whose answer every later `{}` must repeat.
  std::string input = "{" + params_with(1, transformer) + ", " + operating_inputs + "}\n";
  // `{}` gives neither parameters nor inputs, so the block runs again on what it holds. Putting
  // one after each bad line ties a leaked change to the line that caused it.
  for (const auto& c : cases) input += c.line + "\n{}\n";
  input += R"({"inputs": [1, 1.1e-12, 1.0e-12, "NaN", 3, 5, 1e-3]})" "\n";

  const auto r = run_sfun("eval Arbolin", input);
  const size_t n = std::size(cases);
  // One baseline, two answers per case and the final NaN line make 2n + 2. The printed text is cut
  // because some lines of this input are very long.
  ASSERT_EQ(r.lines.size(), 2 * n + 2) << r.text.substr(0, 2000);
  const auto first = r.lines[0];
  // Without this, a baseline that was itself an error could match later errors and the comparisons
  // would prove nothing.
  ASSERT_TRUE(first.contains("outputs")) << first;
  for (size_t i = 0; i < n; ++i) {
    const auto& answer = r.lines[1 + 2 * i];
    SCOPED_TRACE(cases[i].error);
    ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 300);
    const std::string error = answer["error"];
    const std::string& expected = cases[i].error;
    if (expected.ends_with("*"))
      EXPECT_TRUE(error.starts_with(expected.substr(0, expected.size() - 1))) << error.substr(0, 300);
    else
      EXPECT_EQ(error, expected);
    // Bounds the message whatever the input: one case sends a string of a million characters.
    EXPECT_LE(error.size(), 400u);
    EXPECT_EQ(answer["line"], 2 + 2 * i);
    // The whole answer is compared, not only its outputs, so a stray message would fail as well.
    EXPECT_EQ(r.lines[2 + 2 * i], first) << "after line " << 2 + 2 * i;
  }
  EXPECT_EQ(r.lines.back()["messages"], nlohmann::json::array({"HR/WR Mode Error!"}));
  // Hit k of a 1 ms block is at k ms: the first line, then one hit per
  // line that gave nothing new.
  const std::string summary = "Arbolin: \"HR/WR Mode Error!\" at t = ";
  // Fatal, because the next line computes a position from this find and would be meaningless if
  // nothing was found.
  ASSERT_NE(r.log.find(summary), std::string::npos) << r.log;
  // Hits start at 0 ms, the n `{}` lines take 1 to n ms, and the NaN line comes at n + 1 ms. Had
  // the bad lines taken hits too, it would come at 2n + 1 ms. `stod` stops at the first character
  // after the number.
  EXPECT_NEAR(std::stod(r.log.substr(r.log.find(summary) + summary.size())), double(n + 1) / 1000.0, 1e-15);
  EXPECT_EQ(r.status, 1);
}

// A first line whose inputs are bad makes no block: the next line is still
// a first line.
TEST(Sfun, AnErroredFirstLineMakesNoBlock) {
  std::string lines = "{";  // appended, not "{" + ...: g++ 12 warns falsely on that form
  // The parameters are good and only the input count is wrong. The second line has good inputs but
  // no parameters, so it could succeed only if the first line's parameters had been kept.
  lines += params_with(1, transformer) + R"(, "inputs": [1]})" "\n{" + operating_inputs + "}\n";
  const auto r = run_sfun("eval Arbolin", lines);
  ASSERT_EQ(r.lines.size(), 2u) << r.text;
  EXPECT_EQ(r.lines[0]["line"], 1);
  EXPECT_EQ(r.lines[1], nlohmann::json::parse(R"({"error": "the first line must give \"params\"", "line": 2})"));
}

TEST(Sfun, FirstLineNeedsParameters) {
  // The inputs match Cattrel's two ports, the first as a [real, imaginary] pair, which leaves the
  // absent parameters as the one thing to report.
  const auto r = run_sfun("eval Cattrel", R"({"inputs": [[1, 0], 1]})" "\n");
  ASSERT_EQ(r.lines.size(), 1u) << r.text;
  EXPECT_EQ(r.lines[0], nlohmann::json::parse(R"({"error": "the first line must give \"params\"", "line": 1})"));
}

TEST(Sfun, InfoAndHelp) {
  const auto info = run_sfun("info Brevane", "");
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.text.find("input ports: 5"), std::string::npos) << info.text;
  EXPECT_NE(info.text.find("options: 0x23080002"), std::string::npos) << info.text;
  // A folder option never takes the plug-in name for a second folder.
  const auto searched = run_sfun(std::string("info --plugin-path ") + CAPFRONT_BUILD_PLUGIN_DIR + " Cattrel", "");
  EXPECT_EQ(searched.status, 0);
  EXPECT_NE(searched.text.find("input ports: 2"), std::string::npos) << searched.text;
  const auto help = run_sfun("eval --help", "");
  EXPECT_NE(help.text.find("JSON lines"), std::string::npos) << help.text;
  const auto missing = run_sfun("info Nowhere", "");
  // A plug-in that cannot be found gives 2, unlike the 1 that `eval` returns after errored lines.
  EXPECT_EQ(missing.status, 2);
}

TEST(Sfun, InfoNamesParametersElementsAndPorts) {
  const auto info = run_sfun("info Cattrel", "");
  EXPECT_EQ(info.status, 0);
  // Fragments of the listing, not whole lines. Parameters are numbered from 1 and ports from 0, as
  // in the error messages.
  for (const char* line : {"1: bp_filter (\"BP Filter\"): hp_shunt_resistance_1 [Ohm], ", "lp_feedback_capacitance_1 [F], ",
                           "    0 filter_input [V]: width 1", "    1 filter_output_amplitude [V]: width 1"})
    EXPECT_NE(info.text.find(line), std::string::npos) << line << "\n" << info.text;
}

// Separates the statuses a script can act on: 0 for success, 2 for a model or command line
// refused, 3 for a run that started and was stopped.
TEST(Sfun, RunExitStatusSaysWhatWentWrong) {
  const auto dir = capfront::test_support::private_temp_folder();
  // The temporary stream closes at the end of its statement, so the file is complete before its
  // path reaches the tool.
  const auto model = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  // `connections` must stay on the first line: in TOML a top-level key has to come before the
  // first table header, and `wired` below replaces exactly that line.
  const std::string gain = "connections = [\"src.out -> g.in\"]\n[model]\nstop_time = 0.01\nbase_step = 1e-3\n"
                           "[blocks.src]\ntype = \"sine\"\nfrequency = 50\n[blocks.g]\ntype = \"gain\"\ngain = 2\n"
                           "[log]\nsignals = [\"g.out\"]\n";
  const auto ok = run_sfun("run --quiet " + model("sfun_run_ok.toml", gain), "");
  EXPECT_EQ(ok.status, 0);
  // The 15 characters are the header with its line break (11) and the first row (4); the sine is 0
  // at t = 0, and twice that is 0.
  EXPECT_EQ(ok.text.substr(0, 15), "time,g.out\n0,0\n");  // no output named: the CSV on standard output
  EXPECT_EQ((run_sfun("run " + model("sfun_run_bad.toml", gain + "[blocks.h]\ntype = \"gain\"\n"), "").status), 2);
  // The value `true` is no vector for `bp_filter`, but it is applied only at 5 ms of a 10 ms run,
  // so the failure comes mid-run and gives 3, not 2.
  const std::string rejected = gain + "[blocks.fe]\nplugin = \"Cattrel\"\n[blocks.fe.parameters]\n"
                               "bp_filter = [10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1]\n"
                               "sample_time = 1e-3\n[[change]]\ntime = 0.005\nset = \"fe.bp_filter\"\nvalue = true\n";
  // Everything from the first line break on is kept, so only the connections change; they now feed
  // both inputs of `fe` as well.
  const std::string wired = "connections = [\"src.out -> g.in\", \"src.out -> fe.filter_input\", \"g.out -> fe.filter_input_amplitude\"]" +
                            rejected.substr(rejected.find('\n'));
  EXPECT_EQ((run_sfun("run --quiet " + model("sfun_run_rejected.toml", wired), "").status), 3);
  EXPECT_NE(run_sfun("run --help", "").text.find("Exit status: 0 success"), std::string::npos);
  // Options of many runs given to one, and one run's outputs given to many: usage errors.
  const auto one = model("sfun_run_one.toml", gain);
  // The model is the one that ran with status 0 above, so the options alone account for the 2.
  for (const std::string options : {"--table runs.csv", "--summary", "--mc 2 -o one.csv", "--mc 2 --hist nosuch=h.png",
                                    "--mc 2 --limit g.out=1:2"})
    EXPECT_EQ(run_sfun("run --quiet " + one + " " + options, "").status, 2) << options;
  EXPECT_EQ(run_sfun("trim Arbolin --params [] --inputs [] --tolerance transformer.divider1_capacitance=tol=1%", "").status, 2);
}

}  // namespace
