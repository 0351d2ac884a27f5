// netsim inspect end to end, on the built plug-in files.
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <string>

namespace {

// Runs the built netsim program and checks what a user would see: the printed text and the exit
// status. The tests go through the netsim() helper, which hands both back in a run_result. Output
// is compared as raw text where order or spelling matters, and as parsed JSON where single values
// do. Refused commands must end with a nonzero status and a message that says what was wrong. The
// tests share no state; the one that needs a plug-in folder makes and removes its own.
struct run_result {
  std::string out;
  int status;
};

// Standard output and standard error together: one of them is empty.
run_result netsim(const std::string& arguments) {
  const auto run = capfront::test_support::run_tool(std::string(NETSIM_PROGRAM) + " " + arguments);
  return {run.out + run.err, run.status};
}

// The coefficients in "constant" stand in the order of "inputs", so [0, 0, 0, -50, 1] reads as v -
// 50 x i: R=50 shows up negated in the column of i. Comparing the whole line also fixes the order
// of the keys and the final newline, which a parsed comparison would miss.
TEST(NetsimInspect, GaldryPrintsTheWholeObject) {
  const auto r = netsim("inspect Galdry R=50");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            R"({"component": "Galdry", "inputs": ["time", "p1.v", "n1.v", "i", "v"], )"
            R"("parameters": [["p1.Temperature", 0], ["p1.GMIN", 0], ["n1.Temperature", 0], ["n1.GMIN", 0], ["R", 50]], )"
            R"("equations": [{"differential": [], "constant": [0, 0, 0, -50, 1], "slots": {}}], "group": {}, )"
            R"("units": {"R": "ohm"}, )"
            R"("declared": {"R": {"unit": "ohm", "default": 0, "range": "not checked", )"
            R"("description": "resistance between p1 and n1"}}, "terminals": ["p1", "n1"]})"
            "\n");
}

// Slot 1 computes the flags 0,1 from these inputs and the equation comes out closed. Forcing 0,0
// therefore changes just the second flag, and that alone must turn the equation into the open one.
TEST(NetsimInspect, FennickModesComeFromGroupSlotOneUnlessGiven) {
  const std::string base = "inspect Fennick Op_mode=1 R_closed=2 G_open=0.1 Threshold=0.5 --inputs 0,1,0,0,3,4";
  const auto derived = netsim(base);
  ASSERT_EQ(derived.status, 0) << derived.out;
  const auto j = nlohmann::json::parse(derived.out);
  // Group entries are compared as parsed JSON, so size and value must both match, with no further
  // keys allowed.
  EXPECT_EQ(j["group"]["0"], nlohmann::json::parse(R"({"size": 1, "value": [-0.5]})"));
  EXPECT_EQ(j["group"]["1"], nlohmann::json::parse(R"({"size": 2, "value": [0, 1]})"));
  EXPECT_EQ(j["equations"][0]["slots"]["3"], nlohmann::json::array({-2.0}));  // closed: 4 - 3 x 2
  EXPECT_EQ(j["equations"][0]["slots"]["4"], nlohmann::json::array({1}));
  EXPECT_FALSE(j["equations"][0].contains("constant"));

  const auto forced = netsim(base + " --modes 0,0");
  ASSERT_EQ(forced.status, 0) << forced.out;
  const auto k = nlohmann::json::parse(forced.out);
  // The override replaces the flags the equations use, not the group's own result, so the report
  // still shows 0,1 here.
  EXPECT_EQ(k["group"]["1"]["value"], nlohmann::json::array({0, 1}));  // still what slot 1 computes
  // Open: -G/(G x G) for G = 0.1, printed so that it reads back exactly.
  EXPECT_NE(forced.out.find(R"("8": [0, 0, 0, 0, -9.999999999999998, 1])"), std::string::npos) << forced.out;
}

TEST(NetsimInspect, NumbersRoundTripExactly) {
  // The 17 inputs put Inf at index 7 and -Inf at index 16, while C1 is NaN, so finite and
  // non-finite values pass through both the command line and the printed JSON.
  const auto r = netsim("inspect Dorvik R1=0 R3=718.3010634548333 C1=NaN --inputs=0,0,0,0,0,0,0,Inf,0,0,0,0,0,0,0,0,-Inf");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  // -0.0 == 0.0 holds for doubles, so a plain comparison would miss a lost sign; signbit and the
  // search in the raw text below both catch it.
  EXPECT_TRUE(std::signbit(j["equations"][2]["constant"][8].get<double>()));
  EXPECT_NE(r.out.find(R"("constant": [0, 0, 0, 0, 0, 0, 0, 0, -0.0, 1, 0, 0, 0, 0, 0, -1, 0])"), std::string::npos);
  // This value is the double next to -R3, one unit in the last place away. The exact comparison
  // would fail if the number were printed with too few digits to keep the two apart.
  EXPECT_EQ(j["equations"][6]["constant"][13], -718.3010634548334);
  // JSON has no token for NaN, so it arrives as a string.
  EXPECT_EQ(j["equations"][0]["slots"]["0"][15], "NaN");
  EXPECT_EQ(j["parameters"][21], nlohmann::json::array({"R3", 718.3010634548333}));
  EXPECT_EQ(j["equations"][2]["slots"]["1"].size(), 51u);
}

TEST(NetsimInspect, BadArgumentsAreNamed) {
  struct bad_case {
    std::string arguments, message;
  };
  // Messages are compared in full. Positions in them count from 1: the x in 1,2,x,4,5 is value 3,
  // and the y in 1,y is flag 2.
  const bad_case cases[] = {
      {"inspect Galdry X=1", "netsim: Galdry has no parameter X; its parameters are: p1.Temperature, p1.GMIN, "
                             "n1.Temperature, n1.GMIN, R\n"},
      {"inspect Galdry R=abc", "netsim: parameter 'R': 'abc' is not a number (a decimal number, NaN, Inf or -Inf)\n"},
      {"inspect Galdry R", "netsim: parameter 'R' is not of the form NAME=VALUE\n"},
      {"inspect Galdry R=1 R=2", "netsim: parameter 'R' is given more than once\n"},
      {"inspect Galdry --inputs 1,2",
       "netsim: --inputs gives 2 values, but Galdry has 5 inputs (time, p1.v, n1.v, i, v)\n"},
      {"inspect Galdry --inputs 1,2,x,4,5",
       "netsim: --inputs value 3 ('n1.v'): 'x' is not a number (a decimal number, NaN, Inf or -Inf)\n"},
      {"inspect Galdry --modes 1", "netsim: --modes is given, but Galdry has no mode flags\n"},
      {"inspect Fennick --modes 1", "netsim: --modes gives 1 flags, but Fennick has 2\n"},
      {"inspect Fennick --modes 1,y", "netsim: --modes flag 2: 'y' is not a 32-bit integer\n"},
  };
  for (const auto& c : cases) {
    const auto r = netsim(c.arguments);
    EXPECT_NE(r.status, 0) << c.arguments;
    EXPECT_EQ(r.out, c.message) << c.arguments;
  }
  // The text after "tried:" is left out of the check, since the places searched depend on where
  // the build lies.
  const auto missing = netsim("inspect Nowhere");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.out.find("no component plug-in 'Nowhere' found; tried:"), std::string::npos) << missing.out;
}

// Galdry's file copied under Fennick's name, beside Fennick's declaration.
TEST(NetsimInspect, RefusesARenamedPluginNamingBothFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = capfront::test_support::private_temp_folder() / "netsim_renamed";
  fs::create_directories(dir);
  // copy_file throws when its target exists, so a folder left over from an earlier run at the same
  // path would stop the test here.
  fs::copy_file(fs::path(CAPFRONT_BUILD_PLUGIN_DIR) / "Galdry.mexa64", dir / "Fennick.mexa64");
  fs::copy_file(fs::path(CAPFRONT_BUILD_PLUGIN_DIR) / "Fennick.toml", dir / "Fennick.toml");
  const auto r = netsim("inspect " + (dir / "Fennick.mexa64").string());
  // The folder goes before the results are checked; the expected message needs just the path
  // strings, not the files.
  fs::remove_all(dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "netsim: " + (dir / "Fennick.toml").string() + " does not match the plug-in " +
                       (dir / "Fennick.mexa64").string() +
                       ": terminal voltage 'p.v' is not one of the component's inputs 'time', 'p1.v', 'n1.v', 'i', "
                       "'v'\n");
}

TEST(NetsimInspect, HelpExplainsTheCommand) {
  const auto top = netsim("--help");
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("inspect COMPONENT"), std::string::npos) << top.out;
  const auto inspect = netsim("inspect --help");
  EXPECT_EQ(inspect.status, 0);
  EXPECT_NE(inspect.out.find("--modes"), std::string::npos) << inspect.out;
  EXPECT_NE(inspect.out.find("group slot 1"), std::string::npos) << inspect.out;
}

}  // namespace
