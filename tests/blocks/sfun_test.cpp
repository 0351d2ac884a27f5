// The sfun tool end to end, on the real plug-in files.
#include "json_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <filesystem>

namespace {

struct run_result {
  std::vector<nlohmann::json> lines;
  std::string text;
  int status;
};

run_result run_sfun(const std::string& arguments, const std::string& input) {
  // Tests run in parallel processes: each takes its own input file.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto in_file = std::filesystem::temp_directory_path() /
                       (std::string("capfront_sfun_") + test->name() + "_" + std::to_string(getpid()) + ".jsonl");
  std::ofstream(in_file) << input;
  const std::string command = std::string(SFUN_PROGRAM) + " " + arguments + " < " + in_file.string() + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  run_result r{{}, {}, -1};
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) r.text += buffer;
  r.status = pipe ? pclose(pipe) : -1;
  std::istringstream lines(r.text);
  for (std::string line; std::getline(lines, line);)
    if (nlohmann::json::accept(line)) r.lines.push_back(nlohmann::json::parse(line));
  std::filesystem::remove(in_file);
  return r;
}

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
  ASSERT_EQ(r.lines.size(), 5u) << r.text;
  const auto& first = r.lines[0]["outputs"];
  EXPECT_NEAR(first[0][0].get<double>(), 0.5113441455, 1e-10);
  EXPECT_NEAR(first[0][1].get<double>(), -0.2703272888, 1e-10);
  EXPECT_NEAR(first[1].get<double>(), 0.09875704922, 1e-11);
  EXPECT_EQ(r.lines[1]["messages"], nlohmann::json::array({"HR/WR Mode Error!"}));
  EXPECT_EQ(r.lines[1]["outputs"][0], nlohmann::json::array({0, 0}));
  EXPECT_EQ(r.lines[1]["outputs"][1], first[1]);  // held through the invalid hit
  EXPECT_EQ(r.lines[2], nlohmann::json::parse(R"({"error": "Arbolin: \"inputs\" must be an array of 7 values, one per input port, not an array [1, 2]", "line": 3})"));
  EXPECT_TRUE(r.lines[3]["error"].get<std::string>().starts_with("not valid JSON")) << r.lines[3];
  EXPECT_EQ(r.lines[3]["line"], 4);
  EXPECT_EQ(r.lines[4], nlohmann::json::parse(R"({"error": "4th parameter to S-function must be real \"sample time\"", "line": 5})"));
  EXPECT_NE(r.status, 0);
}

TEST(Sfun, FirstLineNeedsParameters) {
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
  EXPECT_EQ(WEXITSTATUS(missing.status), 2);
}

TEST(Sfun, InfoNamesParametersElementsAndPorts) {
  const auto info = run_sfun("info Cattrel", "");
  EXPECT_EQ(info.status, 0);
  for (const char* line : {"1: bp_filter (\"BP Filter\"): hp_shunt_resistance_1 [Ohm], ", "lp_feedback_capacitance_1 [F], ",
                           "    0 filter_input [V]: width 1", "    1 filter_output_amplitude [V]: width 1"})
    EXPECT_NE(info.text.find(line), std::string::npos) << line << "\n" << info.text;
}

TEST(Sfun, RunExitStatusSaysWhatWentWrong) {
  const auto dir = std::filesystem::path(::testing::TempDir());
  const auto model = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return (dir / name).string();
  };
  const std::string gain = "connections = [\"src.out -> g.in\"]\n[model]\nstop_time = 0.01\nbase_step = 1e-3\n"
                           "[blocks.src]\ntype = \"sine\"\nfrequency = 50\n[blocks.g]\ntype = \"gain\"\ngain = 2\n"
                           "[log]\nsignals = [\"g.out\"]\n";
  const auto ok = run_sfun("run --quiet " + model("sfun_run_ok.toml", gain), "");
  EXPECT_EQ(WEXITSTATUS(ok.status), 0);
  EXPECT_EQ(ok.text.substr(0, 15), "time,g.out\n0,0\n");  // no output named: the CSV on standard output
  EXPECT_EQ(WEXITSTATUS(run_sfun("run " + model("sfun_run_bad.toml", gain + "[blocks.h]\ntype = \"gain\"\n"), "").status), 2);
  const std::string rejected = gain + "[blocks.fe]\nplugin = \"Cattrel\"\n[blocks.fe.parameters]\n"
                               "bp_filter = [10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1]\n"
                               "sample_time = 1e-3\n[[change]]\ntime = 0.005\nset = \"fe.bp_filter\"\nvalue = true\n";
  const std::string wired = "connections = [\"src.out -> g.in\", \"src.out -> fe.filter_input\", \"g.out -> fe.filter_input_amplitude\"]" +
                            rejected.substr(rejected.find('\n'));
  EXPECT_EQ(WEXITSTATUS(run_sfun("run --quiet " + model("sfun_run_rejected.toml", wired), "").status), 3);
  EXPECT_NE(run_sfun("run --help", "").text.find("Exit status: 0 success"), std::string::npos);
}

}  // namespace
