// What both tools leave on disk when a run is stopped, when the disk fills,
// and how much memory a long run takes: as a user sees it, from outside.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;

const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;

using capfront::test_support::names_in;
const auto text_of = capfront::test_support::file_contents;
const auto write_text = capfront::test_support::write_file;

// A sine through a gain block, logged at every microsecond for `stop` s.
std::string sine_model(double stop) {
  return "connections = [\"s.out -> g.in\"]\n[model]\ntitle = \"sine\"\nstop_time = " + std::to_string(stop) +
         "\nbase_step = 1e-6\n[blocks.s]\ntype = \"sine\"\namplitude = 1\nfrequency = 50\nphase = 0\nbias = 0\n"
         "[blocks.g]\ntype = \"gain\"\ngain = 2\n[log]\nsignals = [\"g.out\"]\n";
}
const std::string sine_monte_carlo = "[tolerance]\n\"g.gain\" = \"tol=5%\"\n[measure]\npeak = \"MAX g.out\"\n";

// An RC low-pass driven by a sine, a row at every microsecond for `stop` s.
std::string rc_netlist(const std::string& stop) {
  return "rc\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n.tran 1u " + stop + "\n.end\n";
}

struct started {
  pid_t pid;
  fs::path errors;
};

// `argv` run with standard output to /dev/null and standard error to a file.
started start(const std::vector<std::string>& argv, const fs::path& folder) {
  started s{0, folder / "stderr.txt"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, s.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

struct ended {
  int status;   // exit status, or 128 plus the signal that ended it
  long rss_kb;  // peak resident memory
};

ended wait_for(pid_t pid) {
  int status = 0;
  rusage usage{};
  EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// Waits (at most 20 s) until `ready` holds.
bool wait_until(const std::function<bool()>& ready) {
  for (int k = 0; k < 2000; ++k) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A file being written beside `target` that has something in it.
bool writing(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".part" && fs::file_size(entry.path()) > 0) return true;
  return false;
}

// A run of 1000 s of the sine model or the RC netlist (folder `run`) that
// writes `output` in folder `out`, where an old copy stands: `given` is the
// tool, its command and the file it runs, the options, last the one that
// names the output.
struct long_run {
  scratch_folder folder;
  fs::path out = folder.path / "out";
  std::vector<std::string> command;
  long_run(std::vector<std::string> given, const std::string& output) : command(std::move(given)) {
    const fs::path run_in = folder.path / "run";
    fs::create_directory(out);
    fs::create_directory(run_in);
    write_text(run_in / "model.toml", sine_model(1000));
    write_text(run_in / "rc.cir", rc_netlist("1000"));
    write_text(out / output, "the old file\n");
    command[2] = (run_in / command[2]).string();
    command.push_back((out / output).string());
  }
};

}  // namespace

// Stopped part-way through writing, a tool keeps the old file, removes its
// unfinished copy, says where it had got to and exits 128 + the signal.
TEST(StoppedRun, KeepsTheOldFileAndSaysWhereItStopped) {
  struct stop_case {
    const char* name;
    std::vector<std::string> command;  // after the tool; the output is out.csv or out.raw in the folder
    const char* output;
    int signal;
  };
  const stop_case cases[] = {
      {"sfun by SIGINT", {sfun, "run", "model.toml", "--quiet", "-o"}, "out.csv", SIGINT},
      {"sfun by SIGTERM", {sfun, "run", "model.toml", "--quiet", "-o"}, "out.csv", SIGTERM},
      {"netsim rawfile by SIGTERM", {netsim, "run", "rc.cir", "--quiet", "--raw"}, "out.raw", SIGTERM},
      {"netsim CSV by SIGINT", {netsim, "run", "rc.cir", "--quiet", "-o"}, "out.csv", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long_run r(c.command, c.output);
    const fs::path& out = r.out;
    const auto s = start(r.command, r.folder.path);
    ASSERT_TRUE(wait_until([&] { return writing(out); })) << text_of(s.errors);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(s.pid, c.signal), 0);
    const auto e = wait_for(s.pid);
    const std::string errors = text_of(s.errors);
    EXPECT_EQ(e.status, 128 + c.signal) << errors;
    EXPECT_EQ(text_of(out / c.output), "the old file\n");
    EXPECT_EQ(names_in(out), std::vector<std::string>{c.output});
    std::smatch at;
    ASSERT_TRUE(std::regex_search(errors, at, std::regex(" at t = ([0-9.e+-]+) s; '([^']*)' not replaced"))) << errors;
    const double t = std::stod(at[1]);
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, 1000.0);
    EXPECT_EQ(at[2], (out / c.output).string());
  }
}

// The time limit, firing while the rows stream out, ends the run as a stop
// does: the old file whole, no unfinished copy beside it, exit status 4.
TEST(StoppedRun, TimeLimitDuringAWriteLeavesNoUnfinishedCopy) {
  using words = std::vector<std::string>;
  for (const auto& [name, command] :
       {std::pair{"sfun", words{sfun, "run", "model.toml", "--quiet", "--time-limit", "1", "-o"}},
        std::pair{"netsim", words{netsim, "run", "rc.cir", "--quiet", "--time-limit", "1", "-o"}}}) {
    SCOPED_TRACE(name);
    const long_run r(command, "out.csv");
    const fs::path& out = r.out;
    const auto e = wait_for(start(r.command, r.folder.path).pid);
    const std::string errors = text_of(r.folder.path / "stderr.txt");
    EXPECT_EQ(e.status, 4) << errors;
    const std::regex limit_line(R"(^(sfun|netsim): time limit of 1 s reached at simulated time t = \S+ s\n)");
    EXPECT_TRUE(std::regex_search(errors, limit_line)) << errors;
    std::string note = (out / "out.csv").string();
    note.insert(0, 1, '\'').append("' not replaced: its unfinished copy was removed\n");
    EXPECT_NE(errors.find(note), std::string::npos) << errors;
    EXPECT_EQ(text_of(out / "out.csv"), "the old file\n");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"out.csv"});
  }
}

TEST(StoppedRun, MonteCarloSaysHowManyRunsWereDone) {
  scratch_folder folder;
  write_text(folder.path / "mc.toml", sine_model(1e-3) + sine_monte_carlo);
  const auto s = start({sfun, "run", (folder.path / "mc.toml").string(), "--mc", "1000000", "--jobs", "1",
                        "--table", (folder.path / "runs.csv").string()},
                       folder.path);
  // The farm notes its count every 0.1 s; a loaded machine (a sanitizer
  // build beside other suites) may take a second or two for the first run.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_EQ(kill(s.pid, SIGTERM), 0);
  const auto e = wait_for(s.pid);
  const std::string errors = text_of(s.errors);
  EXPECT_EQ(e.status, 143) << errors;
  std::smatch runs;
  ASSERT_TRUE(std::regex_search(errors, runs, std::regex("stopped \\(SIGTERM\\) after ([0-9]+) of 1000000 runs")))
      << errors;
  EXPECT_GT(std::stol(runs[1]), 0);
  EXPECT_FALSE(fs::exists(folder.path / "runs.csv"));
}

// The rows a MAT-file needs are kept; a run whose rows would not fit the
// budget is refused before it starts, with the ways out. A CSV alone
// streams, so the same budget does not stop it.
TEST(MemoryBudget, RunThatWouldNotFitIsRefusedBeforeItStarts) {
  scratch_folder folder;
  write_text(folder.path / "model.toml", sine_model(10));
  write_text(folder.path / "rc.cir", rc_netlist("10"));
  const std::string m = (folder.path / "model.toml").string(), n = (folder.path / "rc.cir").string(),
                    mat = (folder.path / "out.mat").string();
  for (const auto& command : {sfun + " run " + m + " --quiet --max-memory 1M --mat " + mat,
                              netsim + " run " + n + " --quiet --max-memory 1M --mat " + mat}) {
    SCOPED_TRACE(command);
    const auto started = std::chrono::steady_clock::now();
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "it ran first";
    EXPECT_NE(r.err.find("the MAT-file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("over the memory budget of 1 MiB (--max-memory)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("write only CSV"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mat));
  }
  write_text(folder.path / "short.toml", sine_model(0.2));
  write_text(folder.path / "short.cir", rc_netlist("0.2"));
  for (const auto& command :
       {sfun + " run " + (folder.path / "short.toml").string() + " --quiet --max-memory 1M -o " +
            (folder.path / "out.csv").string(),
        netsim + " run " + (folder.path / "short.cir").string() + " --quiet --max-memory 1M -o " +
            (folder.path / "out.csv").string()}) {
    SCOPED_TRACE(command);
    const auto r = run_tool(command);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = text_of(folder.path / "out.csv");
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 200002);  // a header, a row every µs to 0.2 s
  }
}

// Twenty times the rows, the same peak memory: the rows go out as they come.
TEST(MemoryBudget, CsvOnlyRunHoldsTheSameMemoryWhateverItsLength) {
  scratch_folder folder;
  const fs::path csv = folder.path / "out.csv";
  struct tool_case {
    const char* name;
    std::function<std::vector<std::string>(const std::string& stop)> command;
  };
  const tool_case cases[] = {
      {"sfun",
       [&](const std::string& stop) {
         write_text(folder.path / "model.toml", sine_model(std::stod(stop)));
         return std::vector<std::string>{sfun, "run", (folder.path / "model.toml").string(), "--quiet", "-o",
                                         csv.string()};
       }},
      {"netsim", [&](const std::string& stop) {
         write_text(folder.path / "rc.cir", rc_netlist(stop));
         return std::vector<std::string>{netsim, "run", (folder.path / "rc.cir").string(), "--quiet", "-o",
                                         csv.string()};
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    long peak[2] = {};
    const char* stops[] = {"0.1", "2"};
    for (int k = 0; k < 2; ++k) {
      const auto e = wait_for(start(c.command(stops[k]), folder.path).pid);
      ASSERT_EQ(e.status, 0) << text_of(folder.path / "stderr.txt");
      peak[k] = e.rss_kb;
    }
    // Kept, 2 million rows of time and one value would take 32 MB.
    EXPECT_LT(peak[1] - peak[0], 4000) << "peak memory " << peak[0] << " kB for 100,000 rows, " << peak[1]
                                       << " kB for 2,000,000";
  }
}

// On a file system that fills up part-way, every MAT-file and table the
// tools write is refused with exit status 2, the old file kept whole.
TEST(FullDisk, ToolsExitTwoAndKeepTheOldFile) {
  scratch_folder folder;
  const fs::path small = folder.path / "small";
  const capfront::test_support::small_file_system mounted(small);
  if (!mounted.refused.empty()) GTEST_SKIP() << mounted.refused;
  write_text(folder.path / "model.toml", sine_model(0.5));
  write_text(folder.path / "short.toml", sine_model(0.1));
  write_text(folder.path / "mc.toml", sine_model(1e-4) + sine_monte_carlo);
  write_text(folder.path / "rc.cir", rc_netlist("0.5"));
  write_text(folder.path / "short.cir", rc_netlist("0.05"));
  write_text(folder.path / "mc.cir", "rc\nV1 a 0 SIN(0 1 1k)\nR1 a b 1k\nC1 b 0 1u\n.tran 1u 10u\n.tol r1 tol=5%\n"
                                     ".meas tran vmax MAX v(b)\n.end\n");
  const std::string m = (folder.path / "model.toml").string(), n = (folder.path / "rc.cir").string();
  const std::string short_m = (folder.path / "short.toml").string(), short_n = (folder.path / "short.cir").string();
  // The streamed tables of the short runs pass the check of free space
  // before the run (two characters a number) and fill the disk as they are
  // written; those of the long runs are refused by that check.
  const std::string cannot_write = "cannot write", cannot_fit = "cannot fit its file system";
  const struct {
    std::string command, name, message;
  } cases[] = {
      {sfun + " run " + m + " --quiet --mat", "out.mat", cannot_write},
      {sfun + " run " + (folder.path / "mc.toml").string() + " --quiet --mc 60000 --mat", "runs.mat", cannot_write},
      {sfun + " run " + (folder.path / "mc.toml").string() + " --quiet --mc 60000 --table", "runs.csv", cannot_write},
      {sfun + " run " + short_m + " --quiet -o", "out.csv", cannot_write},
      {sfun + " run " + m + " --quiet -o", "out.csv", cannot_fit},
      {netsim + " run " + n + " --quiet --mat", "out.mat", cannot_write},
      {netsim + " run " + short_n + " --quiet --raw", "out.raw", cannot_write},
      {netsim + " run " + n + " --quiet --raw", "out.raw", cannot_fit},
      {netsim + " run " + (folder.path / "mc.cir").string() + " --quiet --mc 30000 --mat", "runs.mat", cannot_write},
      // The report says why, as every other output does.
      {sfun + " run " + short_m + " --quiet -o /dev/null --report", "r.html", "cannot write " + (small / "r.html").string() + ": No space left on device"},
      {netsim + " run " + short_n + " --quiet -o /dev/null --report", "r.html", "cannot write " + (small / "r.html").string() + ": No space left on device"},
  };
  for (const auto& [command, name, message] : cases) {
    SCOPED_TRACE(command);
    const fs::path file = small / name;
    write_text(file, "the old file\n");
    const auto r = run_tool(command + " " + file.string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
    EXPECT_EQ(text_of(file), "the old file\n");
    EXPECT_EQ(names_in(small), std::vector<std::string>{name});
    fs::remove(file);
  }
}
