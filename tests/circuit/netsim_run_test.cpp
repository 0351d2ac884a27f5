// netsim run: on netlists that cannot be simulated the message names the
// file and line and says what is wrong, and the exit status tells a netlist
// error (2) from a solver failure (3); every output format gets written.
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct outcome {
  int status;
  std::string errors;
};

outcome run_netlist(const std::string& name, const std::string& text) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_errors";
  fs::create_directories(dir);
  const fs::path file = dir / (name + ".cir"), err = dir / (name + ".err");
  std::ofstream(file) << text;
  const std::string command =
      std::string(NETSIM_PROGRAM) + " run --quiet " + file.string() + " -o " + (dir / "out.csv").string() + " >/dev/null 2>" + err.string();
  const int raw = std::system(command.c_str());
  std::ifstream in(err);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

struct bad_netlist {
  const char* name;
  const char* text;
  int status;
  std::vector<const char*> message;  // each must appear
};

TEST(RunErrors, NameTheLineAndWhatIsWrong) {
  const bad_netlist cases[] = {
      {"node_count", "t\nV1 a 0 1\nN1 a 0 Dorvik L1=1\n.op\n.end\n", 2,
       {"node_count.cir:3:", "n1", "takes 6 nodes", "given 2"}},
      {"unknown_parameter", "t\nV1 a 0 1\nR1 a b 1k\n* comment\nN1 b 0 Galdry R=5 Rx=3\n.op\n.end\n", 2,
       {"unknown_parameter.cir:5:", "no parameter Rx", "its parameters are:", "R"}},
      {"no_dc_path", "t\nV1 a 0 1\nC1 a b 1n\nR2 b c 1k\n.op\n.end\n", 2, {"no_dc_path.cir:3:", "node b has no DC path"}},
      {"unknown_output", "t\nV1 a 0 1\nN1 a 0 Galdry R=5\n.op\n.print n1.q\n.end\n", 2,
       {"unknown_output.cir:5:", "n1.q is no element variable", "n1.i"}},
      {"infinite_coefficient", "t\nV1 a 0 1\nR1 a b 1k\nN1 b 0 c 0 d 0 Elsmoor L1=1e308 L2=1e308 L3=1 k12=0.5\n.op\n.end\n", 2,
       {"infinite_coefficient.cir:4:", "n1 (Elsmoor): equation 1 has a coefficient of inf"}},
      {"missing_component", "t\nV1 a 0 1\nN1 a 0 Nowhere x=1\n.op\n.end\n", 2,
       {"missing_component.cir:3:", "Nowhere", "folders searched"}},
      {"voltage_loop", "t\nV1 a 0 1\nV2 a 0 2\n.op\n.end\n", 3, {"does not determine", "i(v1)"}},
      {"inconsistent_start", "t\nV1 a 0 1\nV2 a 0 2\n.tran 1u 10u uic\n.end\n", 3,
       {"consistent start at t = 0 s", "cannot hold together", "the voltage of v1", "the voltage of v2", "v(a)"}},
      {"sweep_nothing", "t\nV1 a 0 1\nR1 a 0 1k\n.dc V9 0 1 0.1\n.end\n", 2, {"sweep_nothing.cir:4:", "v9"}},
      {"no_analysis", "t\nV1 a 0 1\nR1 a 0 1k\n.end\n", 2, {"no_analysis.cir", "no analysis"}},
      {"ic_no_node", "t\nV1 a 0 1\nR1 a 0 1k\n\n.ic v(a)=1\n+ v(nosuch)=1\n.tran 1u 10u\n.end\n", 2,
       {"ic_no_node.cir:6: .ic names node nosuch, which is not in the circuit"}},
      {"nodeset_no_node", "t\nV1 a 0 1\nR1 a 0 1k\n.nodeset v(b)=1\n.op\n.end\n", 2,
       {"nodeset_no_node.cir:4: .nodeset names node b, which is not in the circuit"}},
      // Threshold - vT overflows to infinity.
      {"infinite_switching", "t\nV1 a 0 1\nR1 a b 1k\nVc c 0 -1e308\nN1 b 0 c 0 Fennick R_closed=1 G_open=1u Threshold=1e308\n"
                             ".tran 1u 1m\n.end\n", 3, {"n1 (Fennick)", "switching function is inf", "t = 0 s"}},
      {"scale_without_unit", "t\nV1 a 0 1\nN1 a 0 b 0 c 0 Elsmoor L1=1m\n.op\n.end\n", 2,
       {"scale_without_unit.cir:3: n1: 'L1' is in mH: write 1m as 1mH, or 1 for 1 mH"}},
      // Step bounds that would take longer than a run can: refused with the bound that sets them.
      {"sine_too_fast", "t\nV1 a 0 SIN(0 1 1e15)\nR1 a 0 1\n.tran 1u 1m\n.end\n", 2,
       {"sine_too_fast.cir:4: .tran:", "a 32nd of v1's period of 1e-15 s", "3.2e+13 steps", "more than the 1e+08"}},
      {"tmax_too_small", "t\nV1 a 0 1\nR1 a 0 1\n.tran 1u 1m 0 1e-300\n.end\n", 2,
       {"tmax_too_small.cir:4: .tran:", "tmax of 1e-300 s", "1e+297 steps"}},
      {"maxstep_too_small", "t\nV1 a 0 1\nR1 a 0 1\n.options maxstep=1e-300\n.tran 1u 1m\n.end\n", 2,
       {"maxstep_too_small.cir:5: .tran:", ".options maxstep=1e-300", "1e+297 steps"}},
      {"model_range", "t\nV1 a 0 1\nD1 a 0 dm\n.model dm D (IS=1e-14\n+ FC=1.5)\n.op\n.end\n", 2,
       {"model_range.cir:5: .model dm: FC = 1.5 is outside its range"}},
      {"behaviour_not_finite", "t\nV1 a 0 -1\nB1 b 0 V={sqrt(v(a))}\nR1 b 0 1\n.op\n.end\n", 3,
       {"operating point: b1: ", " is not finite (", ") at v(a) = "}},
  };
  for (const auto& c : std::span(cases)) {
    const auto o = run_netlist(c.name, c.text);
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.errors;
    for (const char* part : c.message) EXPECT_NE(o.errors.find(part), std::string::npos) << c.name << ": " << o.errors;
    // A run failure's summary counts what ran; a netlist error ran nothing.
    const std::regex summary("(^|\n)netsim: \\d+ steps, \\d+ rejected, ");
    EXPECT_EQ(std::regex_search(o.errors, summary), c.status == 3) << c.name << ": " << o.errors;
  }
}

// A transient that fails part way counts the steps it took before the
// failure: here the switch's chatter at 0.5 ms, after the ramp's first half.
TEST(RunErrors, FailedTransientSummaryCountsTheStepsTaken) {
  const auto o = run_netlist("chatter", "t\nVs in 0 PWL(0 0 1m 1)\nRl in out 1k\n"
                                        "N1 out 0 out 0 Fennick Op_mode=1 R_closed=1 G_open=1n Threshold=0.5\n.tran 10u 1m\n.end\n");
  EXPECT_EQ(o.status, 3) << o.errors;
  EXPECT_NE(o.errors.find("n1 switched more than 10 times at t = 0.0005"), std::string::npos) << o.errors;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(o.errors, m, std::regex("netsim: (\\d+) steps, \\d+ rejected, (\\d+) Jacobians"))) << o.errors;
  EXPECT_GT(std::stol(m[1]), 0) << o.errors;
  EXPECT_GT(std::stol(m[2]), 0) << o.errors;
}

// A usage error or a netlist that cannot be read runs nothing: no summary.
TEST(RunErrors, NoSummaryAfterAUsageOrReadingError) {
  const auto o = run_netlist("unreadable", "t\nV1 a 0 PULSE(0 1\n.tran 1u 1m\n.end\n");
  EXPECT_EQ(o.status, 2) << o.errors;
  EXPECT_EQ(o.errors.find(" steps, "), std::string::npos) << o.errors;
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_errors";
  const std::string err = (dir / "usage.err").string();
  std::ofstream(dir / "usage.cir") << "t\nV1 a 0 1\nR1 a 0 1k\n.op\n.end\n";
  const int raw = std::system((std::string(NETSIM_PROGRAM) + " run " + (dir / "usage.cir").string() +
                               " --max-memory lots >/dev/null 2>" + err).c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  std::ifstream in(err);
  const std::string usage(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(usage.find("--max-memory"), std::string::npos) << usage;
  EXPECT_EQ(usage.find(" steps, "), std::string::npos) << usage;
}

TEST(RunErrors, AValueThatTurnsNonFiniteAheadEndsTheRunAtOnce) {
  // sqrt(0.5 - v(a)) has no value past v(a) = 0.5: IDA cut its step at
  // the edge until the step no longer moved the time, and went on for ever.
  const bad_netlist cases[] = {
      {"ramp_into_nan", "t\nV1 a 0 PWL(0 0 1m 1)\nR2 a 0 1k\nB1 b 0 V={sqrt(0.5-v(a))}\nR1 b 0 1k\n.tran 10u 2m\n.end\n",
       3, {"at t = 0.0005 s the step has shrunk to the time's resolution", "b1: ", "not finite (", "at v(a) = 0.5"}},
      {"pulse_into_nan",
       "t\nV1 a 0 PULSE(0 1 0.1m 10u 10u 0.3m 1m)\nB1 0 b I={sqrt(0.5-v(a))}\nR1 b 0 1k\n.tran 10u 2m\n.end\n", 3,
       {"at t = 0.000105 s the step has shrunk to the time's resolution", "b1: ", "not finite ("}},
  };
  for (const auto& c : std::span(cases)) {
    const auto start = std::chrono::steady_clock::now();
    const auto o = run_netlist(c.name, c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.errors;
    for (const char* part : c.message) EXPECT_NE(o.errors.find(part), std::string::npos) << c.name << ": " << o.errors;
  }
}

TEST(RunErrors, WarnsOfParametersLeftAtZero) {
  const auto o = run_netlist("left_at_zero", "t\nV1 a 0 1\nR1 a b 1k\nN1 b 0 a 0 Fennick R_closed=1 g_open=1u\n.op\n.end\n");
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_NE(o.errors.find("left_at_zero.cir:4: n1: Op_mode, Threshold not given, left at 0.0"), std::string::npos)
      << o.errors;
}

TEST(RunOutputs, EveryFormatAndOneFileSetPerAnalysis) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_outputs";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path netlist = dir / "rc.cir";
  std::ofstream(netlist) << "rc\nV1 a 0 SIN(0 1 1k) AC 1\nR1 a b 1k\nC1 b 0 100n\n.tran 10u 2m\n.ac dec 3 10 10k\n.end\n";
  const std::string out = (dir / "out").string();
  const std::string command = std::string(NETSIM_PROGRAM) + " run --quiet " + netlist.string() + " -o " + out +
                              ".csv --raw " + out + ".raw --mat " + out + ".mat --plot " + out + ".png 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* kind : {"tran", "ac"})
    for (const char* ext : {".csv", ".raw", ".mat", ".png"}) {
      const fs::path file = out + "." + kind + ext;
      EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 0) << file;
    }
  std::ifstream csv(out + ".ac.csv");
  std::string header;
  std::getline(csv, header);
  EXPECT_EQ(header, "frequency,v(a).re,v(a).im,v(b).re,v(b).im,i(v1).re,i(v1).im");
}

TEST(RunOutputs, TransferFunctionAndFourierPrintAndFourierWritesItsCsv) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_four";
  fs::create_directories(dir);
  // .tf first: it prints its values and writes no CSV, and the transient after it streams its own.
  std::ofstream(dir / "four.cir") << "four\n.options method=gear\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nR2 b 0 1k\n"
                                     ".tf v(b) v1\n.tran 10u 2m\n.four 1k v(b)\n.print v(b)\n";
  const std::string command = std::string(NETSIM_PROGRAM) + " run --quiet " + (dir / "four.cir").string() + " -o " +
                              (dir / "out.csv").string() + " >" + (dir / "stdout").string() + " 2>" +
                              (dir / "stderr").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto text = [&](const char* name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string out = text("stdout"), err = text("stderr");
  EXPECT_NE(out.find("transfer_function = 0.5\noutput_impedance_at_v(b) = 500\nv1#input_impedance = 2000\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("Fourier analysis for v(b):\n  No. Harmonics: 10, THD: "), std::string::npos) << out;
  EXPECT_NE(err.find("netsim: note: " + (dir / "four.cir").string() + ":2: .options method=gear is taken as"),
            std::string::npos) << err;
  std::vector<std::string> table;
  {
    std::ifstream tran(dir / "out.csv");
    for (std::string row; std::getline(tran, row);) table.push_back(row);
  }
  ASSERT_EQ(table.size(), 202u);  // the header and a row every 10 us to 2 ms
  EXPECT_EQ(table[0], "time,v(b)");
  EXPECT_TRUE(table[201].starts_with("0.002,")) << table[201];
  std::ifstream csv(dir / "out.four.csv");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(csv, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "signal,harmonic,frequency,magnitude,phase,normalized_magnitude,normalized_phase,thd_percent");
  ASSERT_TRUE(lines[2].starts_with("v(b),1,1000,")) << lines[2];
  EXPECT_NEAR(std::stod(lines[2].substr(12)), 0.5, 0.01) << lines[2];  // half the source's amplitude
  fs::remove_all(dir);
}

}  // namespace
