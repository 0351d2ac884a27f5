// Every column of a run says its unit, from the kind of unknown or the
// component's declaration file, and a transient's switching events are
// marked on its time axis.
#include "circuit_fixture.h"
#include "simulation.h"
#include "test_support.h"

#include <fstream>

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
  const std::vector<std::string> units{"V", "A", "A", "V", "dB", "°", "V"};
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
  EXPECT_EQ(marks[0].label, "switching event");
  EXPECT_TRUE(result.results[0].table.marks.empty());
}

}  // namespace
