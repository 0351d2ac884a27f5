// Every column of a run says its unit, from the kind of unknown or the
// component's declaration file, and a transient's switching events are
// marked on its time axis with the switch that turned over and how.
#include "circuit_fixture.h"
#include "simulation.h"
#include "test_support.h"

#include <fstream>

#include <fmt/format.h>

namespace {
using namespace capfront::testing;

TEST(SignalUnits, ComeFromTheUnknownsAndTheDeclarationFiles) {
  capfront::test_support::scratch_folder folder;
  const auto file = folder.path / "units.cir";
  std::ofstream(file) << R"(units of every kind of column
V1 in 0 DC 1 AC 1
R1 in out 1k
C1 out 0 1n
Vc ctl 0 PWL(0 0 1m 1)
N1 out 0 ctl 0 Fennick Op_mode=1 R_closed=2 G_open=1u Threshold=0.5
.dc v1 0 1 0.5
.tran 10u 1m
.ac dec 2 1k 10k
.print dc v(out) i(v1) n1.i n1.vt
.print tran v(out) i(v1) n1.i n1.vt
.print ac vdb(out) vp(out) vm(out) v(out)
.end
)";
  const auto n = read_netlist(file);
  auto c = build(n);
  const auto result = capfront::circuit::simulate(n, *c, {});
  ASSERT_EQ(result.results.size(), 3u);
  // Every analysis has the columns of every .print: v(out), i(v1), n1.i,
  // n1.vt, vdb(out), vp(out), vm(out).
  const std::vector<std::string> units{"V", "A", "A", "V", "dB", "rad", "V"};
  const std::pair<const char*, const char*> runs[] = {{"dc", "V"}, {"tran", "s"}, {"ac", "Hz"}};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& t = result.results[k].table;
    SCOPED_TRACE(runs[k].first);
    EXPECT_EQ(result.results[k].kind, runs[k].first);
    EXPECT_EQ(t.x_unit, runs[k].second);
    std::vector<std::string> got;
    for (const auto& s : t.signals) got.push_back(s.unit);
    EXPECT_EQ(got, units);
  }
  // The switch closes once, where the ramp passes 0.5 V at 0.5 ms.
  const auto& marks = result.results[1].table.marks;
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NEAR(marks[0].x, 0.5e-3, 1e-9);
  EXPECT_EQ(marks[0].label, "n1: open → closed");
  EXPECT_TRUE(result.results[0].table.marks.empty());
}

// Two switches whose controls step at known instants, one in a
// subcircuit and closed below its threshold (Op_mode=0): each control
// ramps by 1 V in 1 us and crosses 0.5 V half-way, n1's up at 0.2005 ms and
// down at 0.6005 ms, x1.n2's up at 0.4005 ms and down at 0.6005 ms, where
// the two turn over at one instant.
const char* two_switches = R"(two switches
V1 in 0 DC 1
R1 in a 1k
N1 a 0 c1 0 Fennick Op_mode=1 R_closed=1 G_open=1n Threshold=0.5
V2 c1 0 PWL(0 0 0.2m 0 0.201m 1 0.6m 1 0.601m 0)
.subckt sw p ctl
N2 p 0 ctl 0 Fennick Op_mode=0 R_closed=1 G_open=1n Threshold=0.5
.ends
R2 in b 1k
X1 b c2 sw
V3 c2 0 PWL(0 0 0.4m 0 0.401m 1 0.6m 1 0.601m 0)
.tran 1u 1m {}
.print tran v(a) v(b)
.end
)";

std::vector<capfront::output::marked_instant> marks_of(const std::string& netlist, const char* tstart,
                                                       const std::filesystem::path& plugins) {
  capfront::test_support::scratch_folder folder;
  const auto file = folder.path / "two.cir";
  std::ofstream(file) << fmt::format(fmt::runtime(netlist), tstart);
  const auto n = read_netlist(file);
  const std::vector<std::filesystem::path> folders{plugins};
  auto c = elaborate(n, folders);
  return capfront::circuit::simulate(n, *c, {}).results.at(0).table.marks;
}

TEST(SignalUnits, EventMarksNameEachSwitchAndItsDirection) {
  const struct {
    const char* tstart;
    std::vector<std::pair<double, std::string>> marks;
  } cases[] = {
      {"0", {{0.2005e-3, "n1: open → closed"},
             {0.4005e-3, "x1.n2: closed → open"},
             {0.6005e-3, "n1: closed → open, x1.n2: open → closed"}}},
      // The rows start at tstart: an event before it has no mark.
      {"0.3m", {{0.4005e-3, "x1.n2: closed → open"}, {0.6005e-3, "n1: closed → open, x1.n2: open → closed"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tstart);
    const auto marks = marks_of(two_switches, c.tstart, CAPFRONT_BUILD_PLUGIN_DIR);
    ASSERT_EQ(marks.size(), c.marks.size());
    for (std::size_t k = 0; k < marks.size(); ++k) {
      EXPECT_NEAR(marks[k].x, c.marks[k].first, 1e-12);
      EXPECT_EQ(marks[k].label, c.marks[k].second);
    }
  }
}

// A declaration that names no modes: the marks give the mode flags (below,
// above the threshold).
TEST(SignalUnits, EventMarksGiveTheFlagsOfModesWithoutNames) {
  namespace fs = std::filesystem;
  capfront::test_support::scratch_folder folder;
  const fs::path built = CAPFRONT_BUILD_PLUGIN_DIR, plugins = folder.path / "plugins";
  fs::create_directory(plugins);
  fs::copy_file(built / "Fennick.mexa64", plugins / "Fennick.mexa64");
  for (const char* library : {"libne_mli.so.1", "libfoundation_util.so.1"})  // where the plug-in's runpath looks
    fs::create_symlink(fs::canonical(built / ".." / library), folder.path / library);
  std::string declaration = capfront::test_support::file_contents(built / "Fennick.toml");
  declaration.erase(declaration.find("[[modes]]"));
  capfront::test_support::write_file(plugins / "Fennick.toml", declaration);
  const auto marks = marks_of(two_switches, "0", plugins);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].label, "n1: mode 10 → mode 01");
  EXPECT_EQ(marks[2].label, "n1: mode 01 → mode 10, x1.n2: mode 01 → mode 10");
}

}  // namespace
