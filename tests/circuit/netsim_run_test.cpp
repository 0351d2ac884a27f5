// netsim run: on netlists that cannot be simulated the message names the
// file and line and says what is wrong, and the exit status tells a netlist
// error (2) from a solver failure (3); every output format gets written.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Starts netsim as a child process through the shell and judges it from outside, by its exit
// status, its printed text and the files it leaves. The two error tests go through run_netlist,
// which writes one deck, runs it and hands back the status with the captured stderr. The two
// output tests build their own command lines, since they need further options or standard output
// as well. The error tests share one folder, so their case names must differ; each output test has
// a folder to itself.
struct outcome {
  int status;
  std::string errors;
};

// The name becomes the deck's file name, which netsim quotes in its messages; that is why the
// expected texts contain it, as in node_count.cir:3:.
outcome run_netlist(const std::string& name, const std::string& text) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_errors";
  fs::create_directories(dir);
  const fs::path file = dir / (name + ".cir"), err = dir / (name + ".err");
  // The unnamed stream is destroyed at the end of this statement, so the deck is flushed and
  // closed before the shell starts netsim.
  std::ofstream(file) << text;
  // Standard output is thrown away, so an expected text is found only if netsim writes it to
  // stderr.
  const std::string command =
      std::string(NETSIM_PROGRAM) + " run --quiet " + file.string() + " -o " + (dir / "out.csv").string() + " >/dev/null 2>" + err.string();
  const int raw = std::system(command.c_str());
  std::ifstream in(err);
  // std::system returns a wait status, not the exit code, so it has to be decoded. The -1 stands
  // for a run that did not exit normally; no case expects it, so such a run fails its test.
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
      // The .ic card's nodes are checked against the circuit as a whole: the file, no line.
      {"ic_unknown_node", "t\nV1 a 0 1\nR1 a 0 1k\n.ic v(zz)=1\n.op\n.end\n", 2,
       {"ic_unknown_node.cir: .ic names node zz, which is not in the circuit"}},
      // Threshold - vT overflows to infinity.
      {"infinite_switching", "t\nV1 a 0 1\nR1 a b 1k\nVc c 0 -1e308\nN1 b 0 c 0 Fennick R_closed=1 G_open=1u Threshold=1e308\n"
                             ".tran 1u 1m\n.end\n", 3, {"n1 (Fennick)", "switching function is inf", "t = 0 s"}},
      {"scale_without_unit", "t\nV1 a 0 1\nN1 a 0 b 0 c 0 Elsmoor L1=1m\n.op\n.end\n", 2,
       {"scale_without_unit.cir:3: n1: 'L1' is in mH: write 1m as 1mH, or 1 for 1 mH"}},
      {"behaviour_not_finite", "t\nV1 a 0 -1\nB1 b 0 V={sqrt(v(a))}\nR1 b 0 1\n.op\n.end\n", 3,
       {"operating point: b1: ", " is not finite (", ") at v(a) = "}},
  };
  for (const auto& c : std::span(cases)) {
    const auto o = run_netlist(c.name, c.text);
    // EXPECT rather than ASSERT, so one failing case does not keep the later ones from running.
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.errors;
    // The parts are searched for separately, so neither their order nor the words between them are
    // fixed.
    for (const char* part : c.message) EXPECT_NE(o.errors.find(part), std::string::npos) << c.name << ": " << o.errors;
    EXPECT_NE(o.errors.find(" steps, "), std::string::npos) << c.name << ": the summary line ends every run";
  }
}

TEST(RunErrors, WarnsOfParametersLeftAtZero) {
  // The deck writes g_open where another case has G_open, and the expected warning does not list
  // it as missing: parameter names match whatever their case. Status 0 shows that the warning does
  // not stop the run.
  const auto o = run_netlist("left_at_zero", "t\nV1 a 0 1\nR1 a b 1k\nN1 b 0 a 0 Fennick R_closed=1 g_open=1u\n.op\n.end\n");
  EXPECT_EQ(o.status, 0) << o.errors;
  EXPECT_NE(o.errors.find("left_at_zero.cir:4: n1: Op_mode, Threshold not given, left at 0.0"), std::string::npos)
      << o.errors;
}

TEST(RunOutputs, EveryFormatAndOneFileSetPerAnalysis) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_outputs";
  // Files left by an earlier run would satisfy the existence checks below even if this run wrote
  // nothing.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path netlist = dir / "rc.cir";
  // Two analyses in one deck, so that each output name has to be split into one file per analysis.
  std::ofstream(netlist) << "rc\nV1 a 0 SIN(0 1 1k) AC 1\nR1 a b 1k\nC1 b 0 100n\n.tran 10u 2m\n.ac dec 3 10 10k\n.end\n";
  const std::string out = (dir / "out").string();
  const std::string command = std::string(NETSIM_PROGRAM) + " run --quiet " + netlist.string() + " -o " + out +
                              ".csv --raw " + out + ".raw --mat " + out + ".mat --plot " + out + ".png 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Two analyses times four formats make eight files. The analysis kind goes before the extension:
  // -o out.csv becomes out.tran.csv and out.ac.csv.
  for (const char* kind : {"tran", "ac"})
    for (const char* ext : {".csv", ".raw", ".mat", ".png"}) {
      const fs::path file = out + "." + kind + ext;
      EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 0) << file;
    }
  std::ifstream csv(out + ".ac.csv");
  std::string header;
  std::getline(csv, header);
  // AC values are complex, so each of the three signals takes a real and an imaginary column: 1 +
  // 3 * 2 = 7 columns.
  EXPECT_EQ(header, "frequency,v(a).re,v(a).im,v(b).re,v(b).im,i(v1).re,i(v1).im");
}

TEST(RunOutputs, TransferFunctionAndFourierPrintAndFourierWritesItsCsv) {
  const fs::path dir = capfront::test_support::private_temp_folder() / "run_four";
  fs::create_directories(dir);
  // .tf first: it prints its values and writes no CSV, and the transient after it streams its own.
  std::ofstream(dir / "four.cir") << "four\n.options method=gear\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nR2 b 0 1k\n"
                                     ".tf v(b) v1\n.tran 10u 2m\n.four 1k v(b)\n.print v(b)\n";
  // The two streams go to separate files because the results are looked for in one and the note
  // about .options in the other.
  const std::string command = std::string(NETSIM_PROGRAM) + " run --quiet " + (dir / "four.cir").string() + " -o " +
                              (dir / "out.csv").string() + " >" + (dir / "stdout").string() + " 2>" +
                              (dir / "stderr").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto text = [&](const char* name) {
    std::ifstream in(dir / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string out = text("stdout"), err = text("stderr");
  // From the 1k over 1k divider: gain 1k / 2k = 0.5, output impedance 1k in parallel with 1k =
  // 500, input impedance 1k + 1k = 2000.
  EXPECT_NE(out.find("transfer_function = 0.5\noutput_impedance_at_v(b) = 500\nv1#input_impedance = 2000\n"),
            std::string::npos) << out;
  EXPECT_NE(out.find("Fourier analysis for v(b):\n  No. Harmonics: 10, THD: "), std::string::npos) << out;
  EXPECT_NE(err.find("netsim: note: " + (dir / "four.cir").string() + ":2: .options method=gear is taken as"),
            std::string::npos) << err;
  std::vector<std::string> table;
  {
    // The name stays out.csv, without a kind in it, as the transient is the one analysis here that
    // streams a table.
    std::ifstream tran(dir / "out.csv");
    for (std::string row; std::getline(tran, row);) table.push_back(row);
  }
  // 2 ms / 10 us gives 200 steps, hence 201 rows with the one at t = 0. ASSERT, because table[201]
  // is read next.
  ASSERT_EQ(table.size(), 202u);  // the header and a row every 10 us to 2 ms
  EXPECT_EQ(table[0], "time,v(b)");
  EXPECT_TRUE(table[201].starts_with("0.002,")) << table[201];
  std::ifstream csv(dir / "out.four.csv");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(csv, line)) lines.push_back(line);
  // The header and ten harmonics counted from 0, so harmonic k is at lines[k + 1] and the
  // fundamental at lines[2].
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "signal,harmonic,frequency,magnitude,phase,normalized_magnitude,normalized_phase,thd_percent");
  ASSERT_TRUE(lines[2].starts_with("v(b),1,1000,")) << lines[2];
  // The prefix v(b),1,1000, is 12 characters long, so the magnitude starts at index 12; stod stops
  // at the comma after it.
  EXPECT_NEAR(std::stod(lines[2].substr(12)), 0.5, 0.01) << lines[2];  // half the source's amplitude
  fs::remove_all(dir);
}

}  // namespace
