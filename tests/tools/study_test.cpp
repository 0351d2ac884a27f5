// Sweeps and Monte Carlo runs of both tools as a user runs them: one failed
// run among many, runs isolated in child processes (one of which crashes),
// and a study's options checked before its first run.
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::csv_fields;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;

// A CSV run table: its header and rows as fields. A failure message may hold
// commas, so a field may be quoted, its quotes doubled (no field spans lines).
struct table_file {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::string text;
};

table_file read_table(const fs::path& file) {
  table_file t;
  std::ifstream in(file);
  std::stringstream whole;
  whole << in.rdbuf();
  t.text = whole.str();
  std::stringstream lines(t.text);
  for (std::string line; std::getline(lines, line);)
    (t.header.empty() ? t.header : t.rows.emplace_back()) = csv_fields(line);
  return t;
}

fs::path write(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  return file;
}

// A switch whose control overflows at the middle point of three: that run
// alone fails (the switching function is infinite).
const std::string overflowing_switch = R"(a switch whose control overflows at one point
.param vc=1
V1 a 0 1
R1 a b 1k
R2 b 0 1k
Vc c 0 {vc}
N1 b 0 c 0 Fennick R_closed=1 G_open=1u Threshold=1e308
.tran 1u 20u
.meas tran vb FIND v(b) AT=10u
.step param vc list 1 -1e308 2
.end
)";

// A pulse whose duty is swept through 1.5, which the model refuses.
const std::string refused_duty = R"(connections = ["p.out -> g.in"]
[model]
stop_time = 1
[blocks.p]
type = "pulse"
period = 1
duty = 0.5
sample_time = 0.1
[blocks.g]
type = "gain"
gain = 3.0
[log]
signals = ["g.out"]
[measure]
on = "AVG g.out"
[sweep]
"p.duty" = { list = [0.5, 1.5, 0.7] }
)";

// Exactly one failed run of three ends with status 3 in both tools, in this
// process and isolated, with the same table.
TEST(Study, OneFailedRunAmongManyExitsThree) {
  const scratch_folder scratch;
  const auto deck = write(scratch.path / "switch.cir", overflowing_switch);
  const auto model = write(scratch.path / "duty.toml", refused_duty);
  struct {
    std::string command, failure;
    std::size_t failed_row;
  } cases[] = {
      {netsim + " run --quiet " + deck.string(), "switching function is inf", 1},
      {sfun + " run --quiet " + model.string(), "a pulse's 'duty' is a fraction from 0 to 1", 1},
  };
  for (const auto& c : cases) {
    std::string first;
    for (const std::string isolation : {"", " --isolate --jobs 2"}) {
      SCOPED_TRACE(c.command + isolation);
      const auto table = scratch.path / "runs.csv";
      const auto r = run_tool(c.command + isolation + " --table " + table.string());
      EXPECT_EQ(r.status, 3) << r.err;
      const auto t = read_table(table);
      ASSERT_EQ(t.rows.size(), 3u) << t.text;
      for (std::size_t k = 0; k < 3; ++k) {
        const auto& failure = t.rows[k].back();
        if (k == c.failed_row) EXPECT_NE(failure.find(c.failure), std::string::npos) << t.text;
        else EXPECT_EQ(failure, "") << t.text;
      }
      if (first.empty()) first = t.text;
      else EXPECT_EQ(t.text, first);
    }
  }
}

// Crasher (a block) passes u = 1 through and crashes when that exceeds its
// drawn crash_above, 0.95 within 10 %; Snapper (a component) is a resistor
// of 1 kOhm within 10 % that crashes above 1050 Ohm: about a quarter of the
// parts either way. Isolated, those runs fail alone, on one thread or four
// with the same table; every other run gives its closed form.
TEST(Study, AnIsolatedRunThatCrashesFailsAlone) {
  const scratch_folder scratch;
  const auto model = write(scratch.path / "crash.toml", R"(connections = ["u.out -> x.in"]
[model]
stop_time = 0.3
[blocks.u]
type = "constant"
value = 1.0
sample_time = 0.1
[blocks.x]
plugin = "Crasher"
[blocks.x.parameters]
crash_above = 0.95
[log]
signals = ["x.out"]
[measure]
y = "FIND x.out AT=0.2"
[tolerance]
"x.crash_above" = "tol=10%"
)");
  const auto deck = write(scratch.path / "snap.cir", "snap\nI1 0 out 1m\nN2 out 0 Snapper R=1k\n.tol n2.r tol=10%\n"
                                                     ".op\n.meas op y FIND v(out)\n.end\n");
  // A sanitizer would catch the fault itself; let it kill the child.
  const std::string asan = "ASAN_OPTIONS=handle_segv=0:detect_leaks=0 ";
  struct {
    std::string command, drawn, plugin;
    bool (*crashes)(double drawn);
    double (*y)(double drawn);
  } cases[] = {
      {asan + sfun + " run --plugin-path " + FIXTURE_DIR + " " + model.string(), "x.crash_above", "Crasher",
       [](double above) { return above < 1.0; }, [](double) { return 1.0; }},
      {asan + netsim + " run --plugin-path " + COMPONENT_FIXTURE_DIR + " " + deck.string(), "n2.r", "Snapper",
       [](double r) { return r > 1050.0; }, [](double r) { return 1e-3 * r; }},
  };
  for (const auto& c : cases) {
    std::string first;
    for (const char* jobs : {" --jobs 1", " --jobs 4"}) {
      SCOPED_TRACE(c.command + jobs);
      const auto table = scratch.path / "runs.csv";
      const auto r = run_tool(c.command + " --quiet --mc 40 --seed 4 --isolate --table " + table.string() + jobs);
      EXPECT_EQ(r.status, 3) << r.err;
      const auto t = read_table(table);
      ASSERT_EQ(t.header, (std::vector<std::string>{"run", c.drawn, "y", "failure"}));
      ASSERT_EQ(t.rows.size(), 40u) << t.text;
      std::size_t crashed = 0;
      for (const auto& row : t.rows) {
        const double drawn = std::stod(row[1]);
        SCOPED_TRACE(row[0] + ": " + c.drawn + " " + row[1] + ": " + row[3]);
        if (c.crashes(drawn)) {
          ++crashed;
          // A signal, or the plug-in guard's exit naming the plug-in.
          EXPECT_TRUE(row[3] == "crashed: SIGSEGV" ||
                      (row[3].starts_with("exit 4: ") && row[3].find(c.plugin) != std::string::npos));
          EXPECT_EQ(row[2], "nan");
        } else {
          EXPECT_EQ(row[3], "");
          EXPECT_NEAR(std::stod(row[2]), c.y(drawn), 1e-12 * c.y(drawn));
        }
      }
      EXPECT_GT(crashed, 0u);
      EXPECT_LT(crashed, 40u);
      if (first.empty()) first = t.text;
      else EXPECT_EQ(t.text, first);
    }
  }
}

// The quantiles 0 and 1 are the ends of the range: the least and the
// largest value of the column in the run table.
TEST(Study, QuantilesZeroAndOneAreTheColumnsEnds) {
  const scratch_folder scratch;
  const auto deck = write(scratch.path / "q.cir", "r\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 tol=5%\n.op\n"
                                                  ".meas op vout FIND v(out)\n.end\n");
  const auto model = write(scratch.path / "q.toml", "connections = [\"u.out -> g.in\"]\n[model]\nstop_time = 1\n"
                                                    "[blocks.u]\ntype = \"constant\"\nvalue = 2.0\n[blocks.g]\n"
                                                    "type = \"gain\"\ngain = 3.0\nsample_time = 0.1\n[log]\n"
                                                    "signals = [\"g.out\"]\n[measure]\nvout = \"FIND g.out AT=0.55\"\n"
                                                    "[tolerance]\n\"g.gain\" = \"tol=5%\"\n");
  for (const auto& tool : {netsim + " run " + deck.string(), sfun + " run " + model.string()}) {
    SCOPED_TRACE(tool);
    const auto table = scratch.path / "t.csv";
    const auto r = run_tool(tool + " --quiet --mc 7 --summary --quantile 0 --quantile 1 --table " + table.string());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto t = read_table(table);
    const auto column = std::find(t.header.begin(), t.header.end(), "vout") - t.header.begin();
    ASSERT_LT(std::size_t(column), t.header.size());
    std::vector<double> values;
    for (const auto& row : t.rows) values.push_back(std::stod(row[std::size_t(column)]));
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("vout: .*q0% = (\\S+), q100% = (\\S+)"))) << r.out;
    EXPECT_EQ(std::stod(m[1]), *low);
    EXPECT_EQ(std::stod(m[2]), *high);
  }
}

// Each of these is refused before the first run, with one line naming what
// is wrong, and no summary of runs or steps.
TEST(Study, OptionsAreCheckedBeforeTheFirstRun) {
  const scratch_folder scratch;
  const auto deck = write(scratch.path / "r.cir", "r\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 tol=5%\n.op\n"
                                                  ".meas op vout FIND v(out)\n.end\n");
  const auto model = write(scratch.path / "g.toml", "connections = [\"u.out -> g.in\"]\n[model]\nstop_time = 1\n"
                                                    "[blocks.u]\ntype = \"constant\"\nvalue = 2.0\n[blocks.g]\n"
                                                    "type = \"gain\"\ngain = 3.0\nsample_time = 0.1\n[log]\n"
                                                    "signals = [\"g.out\"]\n[measure]\ny = \"FIND g.out AT=0.55\"\n"
                                                    "[tolerance]\n\"g.gain\" = \"tol=5%\"\n");
  const auto full = write(scratch.path / "full.cir", "r\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 gauss(100%)\n.op\n.end\n");
  const auto full_model = write(scratch.path / "full.toml", "connections = [\"u.out -> g.in\"]\n[model]\nstop_time = 1\n"
                                                            "[blocks.u]\ntype = \"constant\"\nvalue = 2.0\n[blocks.g]\n"
                                                            "type = \"gain\"\ngain = 3.0\nsample_time = 0.1\n[log]\n"
                                                            "signals = [\"g.out\"]\n[tolerance]\n\"g.gain\" = \"tol=120%\"\n");
  const std::string many = " --mc 1000000 --quiet";
  struct {
    std::string command, message;
  } cases[] = {
      {netsim + " run " + deck.string() + many + " --hist nosuch=h.png", "--hist 'nosuch=h.png': no column 'nosuch'"},
      {netsim + " run " + deck.string() + many + " --scatter r2=s.png", "--scatter 'r2=s.png' is not X,Y=FILE.png"},
      {netsim + " run " + deck.string() + many + " --limit vout=2:1", "the low bound is above the high one"},
      {netsim + " run " + deck.string() + many + " --table t.csv --mat t.csv", "two outputs of one run may not write the same file"},
      {netsim + " run " + deck.string() + many + " --table " + deck.string(), "an output may not replace a file its run reads"},
      {netsim + " run " + deck.string() + " --table t.csv", "belong to a sweep or Monte Carlo"},
      {netsim + " run " + deck.string() + " --isolate", "belong to a sweep or Monte Carlo"},
      {sfun + " run " + model.string() + many + " --hist nosuch=h.png", "--hist 'nosuch=h.png': no column 'nosuch'"},
      {sfun + " run " + model.string() + many + " --limit y=:", "give a low bound, a high bound or both"},
      {sfun + " run " + model.string() + many + " --table t.csv --hist g.gain=t.csv", "two outputs of one run may not write the same file"},
      {sfun + " run " + model.string() + " --summary", "belong to a sweep or Monte Carlo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto r = run_tool("cd " + scratch.path.string() + " && " + c.command);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A tolerance that could draw a part through zero is refused at its line.
  for (const auto& [command, message] :
       {std::pair{netsim + " run " + full.string() + many, "full.cir:4: .tol: 'gauss(100%)': tolerance '100%' is 100 % or more"},
        std::pair{sfun + " run " + full_model.string() + many, "full.toml:14:12: the tolerance of 'g.gain': 'tol=120%': "
                                                               "tolerance '120%' is 100 % or more"}}) {
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
}

// A Gaussian at 90 % draws some resistors below zero: exactly those runs
// fail, naming the part and its value; the others give v = 1 mA times R.
TEST(Study, ADrawThroughZeroFailsItsRun) {
  const scratch_folder scratch;
  const auto deck = write(scratch.path / "wide.cir", "wide\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 gauss(90%)\n.op\n"
                                                     ".meas op vout FIND v(out)\n.end\n");
  const auto table = scratch.path / "runs.csv";
  const auto r = run_tool(netsim + " run --quiet " + deck.string() + " --mc 200 --seed 2 --table " + table.string());
  EXPECT_EQ(r.status, 3) << r.err;
  const auto t = read_table(table);
  ASSERT_EQ(t.rows.size(), 200u);
  std::size_t negative = 0;
  for (const auto& row : t.rows) {
    const double drawn = std::stod(row[1]);
    SCOPED_TRACE(row[0] + ": " + row[3]);
    if (drawn <= 0) {
      ++negative;
      EXPECT_TRUE(row[3].starts_with("'r2' drawn as " + row[1] + " about its nominal 1000")) << row[3];
      EXPECT_EQ(row[2], "nan");
    } else {
      EXPECT_EQ(row[3], "");
      EXPECT_NEAR(std::stod(row[2]), 1e-3 * drawn, 1e-12 * drawn);
    }
  }
  // P(Z < -1/0.9) = 13.3 %: 27 of 200, within four binomial deviations.
  EXPECT_NEAR(double(negative), 200 * 0.1333, 4 * std::sqrt(200 * 0.1333 * 0.8667));
}

}  // namespace

namespace {

// sfun trim's Monte Carlo trims each part in a child process of its own
// with --isolate, and the table is the same.
TEST(Study, IsolatedTrimsGiveTheSameTable) {
  const std::string trim =
      sfun + " trim Arbolin --max-code 63 --quiet --mc 6 --seed 2 --tolerance transformer.divider1_capacitance=tol=5%"
             " --params '[[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95], [100e-12, 100e-12, 10e-12, "
             "1e-12, 1e5, 1e-3], [1e3, 10e3, 100e3, 10e-9, 100e-12], [0.001]]' --inputs '[1, 1.1e-12, 1.0e-12, 0, 0, 0, 1e-3]'";
  const auto plain = run_tool(trim), isolated = run_tool(trim + " --isolate --jobs 3");
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(isolated.status, 0) << isolated.err;
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 8) << plain.out;  // header, 6 parts, the balance line
  EXPECT_EQ(isolated.out, plain.out);
}

}  // namespace

namespace {

// Isolated, --time-limit bounds each run, not the study: the point whose
// largest step of 10 ns makes a second of transient take minutes fails with
// the limit's message (5 s, room for a sanitizer build's other two runs),
// and the other two give the RC's steady state.
TEST(Study, AnIsolatedRunPastTheTimeLimitFailsAlone) {
  const scratch_folder scratch;
  const auto deck = write(scratch.path / "slow.cir", "slow\n.param tmax=1m\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n"
                                                     ".tran 0.1 1 0 {tmax}\n.meas tran vb FIND v(b) AT=0.5\n"
                                                     ".step param tmax list 1m 10n 2m\n.end\n");
  const auto table = scratch.path / "runs.csv";
  const auto began = std::chrono::steady_clock::now();
  const auto r = run_tool(netsim + " run --quiet " + deck.string() + " --isolate --time-limit 5 --table " + table.string());
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 60.0);
  EXPECT_EQ(r.status, 3) << r.err;
  const auto t = read_table(table);
  ASSERT_EQ(t.rows.size(), 3u) << t.text;
  EXPECT_TRUE(t.rows[1][3].starts_with("exit 4: ") || t.rows[1][3].starts_with("time limit")) << t.text;
  EXPECT_NE(t.rows[1][3].find("time limit"), std::string::npos) << t.text;
  EXPECT_EQ(t.rows[0][3], "");
  EXPECT_EQ(t.rows[2][3], "");
  // The RC's steady state: v = sin(w t - atan(w RC)) / sqrt(1 + (w RC)^2).
  const double w = 2000 * std::acos(-1.0), wrc = w * 1e-3;
  const double v = std::sin(w * 0.5 - std::atan(wrc)) / std::sqrt(1 + wrc * wrc);
  for (std::size_t k : {0u, 2u}) EXPECT_NEAR(std::stod(t.rows[k][2]), v, 1e-3 * std::abs(v)) << t.text;
}

// A study keeps a row for every run and, for every run at once, that run's
// signals: too much for --max-memory is refused before the first run, with
// both figures; the same study made short runs.
TEST(Study, IsWeighedAgainstTheMemoryBudgetBeforeTheFirstRun) {
  const scratch_folder scratch;
  const auto rc_steps = [&](const std::string& stop) {
    return write(scratch.path / ("rc" + stop + ".cir"),
                 "rc\n.param rv=1k\nV1 a 0 SIN(0 1 1k)\nR1 a b {rv}\nC1 b 0 1u\n.tran 1u " + stop +
                     "\n.step param rv list 1k 2k 3k\n.meas tran vmax MAX v(b)\n.end\n");
  };
  const auto gain_draws = write(scratch.path / "g.toml", "connections = [\"s.out -> g.in\"]\n[model]\nstop_time = 10\n"
                                                         "base_step = 1e-6\n[blocks.s]\ntype = \"sine\"\namplitude = 1\n"
                                                         "frequency = 50\nphase = 0\nbias = 0\n[blocks.g]\ntype = \"gain\"\n"
                                                         "gain = 2\n[log]\nsignals = [\"g.out\"]\n[tolerance]\n"
                                                         "\"g.gain\" = \"tol=5%\"\n[measure]\npeak = \"MAX g.out\"\n");
  const auto op_draws = write(scratch.path / "op.cir", "r\nI1 0 out 1m\nR2 out 0 1k\n.tol r2 tol=5%\n.op\n"
                                                       ".meas op vout FIND v(out)\n.end\n");
  const auto table = scratch.path / "runs.csv";
  struct {
    std::string command, figure;
    double at_least_gib = 0;  // what it says it would keep in all
  } refused[] = {
      // 10 s at 1 us: 1e7 + 1 rows of time, v(a), v(b) and i(v1), 8 bytes each, in each of 3 runs at once.
      {netsim + " run " + rc_steps("10").string() + " --jobs 3 --max-memory 200M",
       "3 runs at once (--jobs) keeping 305 MiB each (1e+07 rows of 4 values for the .tran analysis)"},
      // 1e7 + 2 rows (the first, each step, the last) of time and g.out.
      {sfun + " run " + gain_draws.string() + " --mc 4 --jobs 2 --max-memory 200M",
       "2 runs at once (--jobs) keeping 153 MiB each (1e+07 rows of 2 values for the measurements)"},
      // 1e8 rows of two values each at least: 1.49 GiB.
      {netsim + " run " + op_draws.string() + " --mc 100000000 --jobs 1 --max-memory 1G", "its run table (100000000 runs",
       1e8 * 2 * 8 / double(1 << 30)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.command);
    const auto began = std::chrono::steady_clock::now();
    const auto r = run_tool(c.command + " --quiet --table " + table.string());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << "it ran first";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.figure), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("over the memory budget of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(--max-memory)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(table));
    if (c.at_least_gib > 0) {
      std::smatch in_all;
      ASSERT_TRUE(std::regex_search(r.err, in_all, std::regex("would keep ([0-9.]+) GiB"))) << r.err;
      EXPECT_GE(std::stod(in_all[1]), c.at_least_gib) << r.err;
    }
  }

  const auto r = run_tool(netsim + " run " + rc_steps("10m").string() + " --jobs 3 --max-memory 200M --quiet --table " +
                          table.string());
  EXPECT_EQ(r.status, 0) << r.err;
  const auto t = read_table(table);
  ASSERT_EQ(t.rows.size(), 3u) << t.text;
  for (const auto& row : t.rows) EXPECT_EQ(row.back(), "") << t.text;
}

}  // namespace
