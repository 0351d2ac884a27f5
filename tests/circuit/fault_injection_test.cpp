// Faults injected into whole runs of the example netlists through netsim
// run's test switches: a component method writing NaN at its n-th call, the
// n-th handle-giving engine operation of each instance failing, the n-th
// pmf_calloc failing. A clean run first counts how far n goes.
//
// Every faulty run must either stop with a clear error naming the instance
// (exit status 2 when a component cannot be set up, or its coefficients at
// setup are not finite; 3 when the solver meets the NaN, with the time and
// the equation), or, where the NaN lands in an output that call does not
// use (the residual a Jacobian evaluation computes beside its partials),
// write the clean run's table to the last bit, or, where IDA retried a step
// whose residual met the NaN, a table that agrees with the clean one. Each run has a timeout, and
// under the sanitizers a leak report fails it.
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;
using capfront::test_support::tool_run;

// An example netlist with its transient cut short to keep the loops quick,
// though past the switching events where it has any.
struct example {
  const char* name;
  const char* tran;
  double stop_time;
};

void PrintTo(const example& e, std::ostream* out) { *out << e.name << " with " << e.tran; }

struct counts {
  long method_calls = 0, operations = 0, allocations = 0;
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The example's netlist in `folder`, its .tran line replaced.
fs::path shortened(const example& e, const fs::path& folder) {
  std::istringstream original(read_file(fs::path(EXAMPLES_DIR) / e.name / (std::string(e.name) + ".cir")));
  std::string text;
  bool replaced = false;
  for (std::string line; std::getline(original, line);) {
    if (line.starts_with(".tran ")) {
      line = e.tran;
      replaced = true;
    }
    text += line + '\n';
  }
  EXPECT_TRUE(replaced) << e.name << " has no .tran line";
  const fs::path netlist = folder / (std::string(e.name) + ".cir");
  std::ofstream(netlist) << text;
  return netlist;
}

tool_run netsim(const fs::path& netlist, const std::string& switches, const fs::path& csv) {
  // The timeout turns a hang into a failure (status 124) instead of a stuck suite.
  return run_tool(fmt::format("timeout 120 '{}' run --quiet '{}' -o '{}' {}", NETSIM_PROGRAM, netlist.string(),
                              csv.string(), switches));
}

bool sanitizer_report(const std::string& err) {
  return err.find("LeakSanitizer") != std::string::npos || err.find("AddressSanitizer") != std::string::npos ||
         err.find("runtime error") != std::string::npos;
}

std::vector<std::vector<double>> csv_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  for (; std::getline(in, line);) {
    std::vector<double> row;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stod(cell));
    rows.push_back(row);
  }
  return rows;
}

// The same header and rows, every value within 1e-3 of its column's peak:
// a run whose step IDA took again, shorter, after a NaN in a trial state.
bool same_solution(const std::string& a, const std::string& b) {
  if (a.substr(0, a.find('\n')) != b.substr(0, b.find('\n'))) return false;
  const auto x = csv_rows(a), y = csv_rows(b);
  if (x.size() != y.size() || x.empty()) return false;
  for (std::size_t col = 0; col < x[0].size(); ++col) {
    double peak = 0.0;
    for (const auto& row : x) peak = std::max(peak, std::abs(row[col]));
    for (std::size_t r = 0; r < x.size(); ++r)
      if (y[r].size() != x[r].size() || !(std::abs(x[r][col] - y[r][col]) <= 1e-3 * peak + 1e-15)) return false;
  }
  return true;
}

// Every n up to 50, then about 50 more spread evenly to the last.
std::vector<long> spread(long count) {
  std::vector<long> n;
  for (long k = 1; k <= std::min(count, 50L); ++k) n.push_back(k);
  const long step = std::max(1L, (count - 50) / 50);
  for (long k = 50 + step; k < count; k += step) n.push_back(k);
  if (count > 50) n.push_back(count);
  return n;
}

class ExampleFaults : public testing::TestWithParam<example> {
 protected:
  void SetUp() override {
    netlist_ = shortened(GetParam(), folder_.path);
    const auto clean = netsim(netlist_, "--nan-at-call 1000000000000 --fail-operation 2000000000 "
                                               "--fail-allocation 1000000000000",
                              folder_.path / "clean.csv");
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_FALSE(sanitizer_report(clean.err)) << clean.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(clean.err, m,
                                  std::regex("fault injection counted (\\d+) component method calls, (\\d+) engine "
                                             "operations, (\\d+) allocations")))
        << clean.err;
    counted_ = {std::stol(m[1]), std::stol(m[2]), std::stol(m[3])};
    clean_table_ = read_file(folder_.path / "clean.csv");
    ASSERT_FALSE(clean_table_.empty());
  }

  tool_run faulty(const std::string& switches) {
    fs::remove(folder_.path / "faulty.csv");
    return netsim(netlist_, switches, folder_.path / "faulty.csv");
  }

  // Failing at each n up to `count` stops the setup of an instance with
  // `message`; at one past it the run is the clean one.
  void expect_setup_fails_at_each(const char* option, long count, const std::regex& message) {
    ASSERT_GT(count, 0);
    for (long n = 1; n <= count + 1; ++n) {
      SCOPED_TRACE(fmt::format("{} {} of {}", option, n, count));
      const auto r = faulty(fmt::format("{} {}", option, n));
      EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
      if (n > count) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(folder_.path / "faulty.csv"), clean_table_);
        continue;
      }
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(std::regex_search(r.err, message)) << r.err;
      EXPECT_EQ(r.err.find("folders searched"), std::string::npos) << "the plug-in was found: " << r.err;
    }
  }

  scratch_folder folder_;
  fs::path netlist_;
  counts counted_;
  std::string clean_table_;
};

// The instance at fault, as the netlist names it: "n1 (Fennick)"; at the
// operating point's start, with the way round it.
const std::regex instance_and_time(
    "netsim: [a-z ]+: (n\\d+) \\((\\w+)\\): (the residual|a residual partial|a derivative coefficient|a switching "
    "function)( of equation \\d+)? is -?nan at t = (\\S+) s( \\(\\w+ stopped: \\w+\\))?"
    "(, where Newton's method starts \\(a \\.nodeset can start it elsewhere\\))?\n");
const std::regex at_setup("netsim: [^:]+\\.cir:\\d+: (n\\d+) \\((\\w+)\\): equation \\d+ has a coefficient of nan "
                          "at setup \\(t = 0\\)");

TEST_P(ExampleFaults, MethodWritingNanAtEachCall) {
  if (counted_.method_calls == 0) GTEST_SKIP() << "no component method is called through the tables";
  int stopped = 0;
  for (long n : spread(counted_.method_calls)) {
    SCOPED_TRACE(fmt::format("NaN at method call {} of {}", n, counted_.method_calls));
    const auto r = faulty(fmt::format("--nan-at-call {}", n));
    EXPECT_FALSE(sanitizer_report(r.err)) << r.err;
    std::smatch m;
    if (r.status == 0) {
      // Either the NaN fell where the call's caller does not look, or in a
      // residual, whose step IDA then took again shorter.
      const std::string table = read_file(folder_.path / "faulty.csv");
      EXPECT_TRUE(table == clean_table_ || same_solution(clean_table_, table)) << "a NaN changed the results";
    } else if (r.status == 3) {
      ASSERT_TRUE(std::regex_search(r.err, m, instance_and_time)) << r.err;
      const double t = std::stod(m[5]);
      EXPECT_GE(t, 0.0);
      EXPECT_LE(t, GetParam().stop_time * (1 + 1e-9));
      ++stopped;
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_TRUE(std::regex_search(r.err, m, at_setup)) << r.err;
      ++stopped;
    }
  }
  EXPECT_GT(stopped, 0) << "no NaN was ever noticed";
}

TEST_P(ExampleFaults, EngineOperationFailingAtEachCall) {
  expect_setup_fails_at_each("--fail-operation", counted_.operations,
                             std::regex("netsim: [^:]+\\.cir:\\d+: n\\d+: \\w+: the builder stopped declaring its "
                                        "equations and returned no group\n"));
}

// Loading a component checks it against its declaration file with an
// instance of its own: a failure there names the component.
TEST_P(ExampleFaults, AllocationFailingAtEachCall) {
  expect_setup_fails_at_each("--fail-allocation", counted_.allocations,
                             std::regex("netsim: [^:]+\\.cir:\\d+: (n\\d+|component \\w+): \\w+: the component's "
                                        "parameters could not be allocated\n"));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleFaults,
                         testing::Values(example{"switch", ".tran 1u 0.4m", 0.4e-3},
                                         example{"transformer", ".tran 20n 50u", 50e-6},
                                         example{"coupled_inductors", ".tran 1u 0.5m", 0.5e-3},
                                         example{"capacitive_bridge", ".tran 20n 0.52m", 0.52e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
