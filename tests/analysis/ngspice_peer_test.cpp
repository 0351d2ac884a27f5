// Cross-check with ngspice as a peer, where it is installed: ngspice runs an
// RC step and a sine, prints its own .meas results and writes the rows it
// computed; the same cards measured on those rows here must agree with its
// results to the six or seven digits it prints (its rows carry nine): levels,
// crossings after a delay, TRIG/TARG, WHEN of two signals, the integral over
// the run and PARAM of earlier results. The averages are checked
// against the closed form instead: ngspice ends its window at a row, not at
// TO, so its AVG is off by the part of a step it adds.
#include "measurements.h"
#include "plain_numbers.h"

#include "output_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;

namespace {

const char* const deck = R"(rc step and a sine with an offset
V1 in 0 PULSE(0 1 0 1n 1n 1 2)
R1 in out 1k
C1 out 0 1u
V2 s 0 SIN(0.5 2 1k)
R2 s 0 1k
.tran 2u 3m 0 2u
.meas tran tau WHEN v(out)=0.63212055882855767 RISE=1
.meas tran vfind FIND v(out) AT=0.5m
.meas tran pp PP v(s) FROM=0 TO=3m
.meas tran rms RMS v(s) FROM=0.1m TO=2.1m
.meas tran fall2 WHEN v(s)=1 FALL=2
.meas tran rise3 WHEN v(s)=-1 RISE=3
.meas tran lastc WHEN v(s)=0 CROSS=LAST
.meas tran low MIN v(s) FROM=0.1m TO=0.9m
.meas tran period TRIG v(s) VAL=1 RISE=1 TARG v(s) VAL=1 RISE=2
.meas tran delay TRIG AT=0.5m TARG v(out) VAL=0.5 RISE=1
.meas tran tdtrig TRIG v(s) VAL=0 TD=1.1m FALL=1 TARG v(s) VAL=2 TD=1.1m RISE=1
.meas tran area INTEG v(s)
.meas tran meet WHEN v(s)=v(out) CROSS=2
.meas tran found FIND v(out) WHEN v(s)=1 TD=1m FALL=1
.meas tran ratio PARAM='period*1000 + delay'
.control
run
wrdata rows.dat v(out) v(s)
.endc
.end
)";

// Plain numbers and SPICE's "m" (milli), the only suffix the deck uses.
std::optional<double> spice_numbers(std::string_view text) {
  if (!text.empty() && (text.back() == 'm' || text.back() == 'M')) {
    auto v = plain_numbers(text.substr(0, text.size() - 1));
    return v ? std::optional(*v * 1e-3) : std::nullopt;
  }
  return plain_numbers(text);
}

}  // namespace

TEST(NgspicePeer, SameCardsOnTheSameRowsGiveTheSameValues) {
  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  capfront::output::scratch_folder folder;
  std::ofstream(folder.path() / "rc.cir") << deck;
  std::string command = "cd '" + folder.path().string() + "' && ngspice -b rc.cir >ngspice.out 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  // Its results: lines "name = value ...".
  std::map<std::string, double> theirs;
  std::ifstream out(folder.path() / "ngspice.out");
  for (std::string line; std::getline(out, line);) {
    std::istringstream words(line);
    std::string name, equals;
    double value;
    if (words >> name >> equals >> value && equals == "=") theirs[name] = value;
  }
  // Its rows: time, v(out), time, v(s).
  capfront::output::signal_table table;
  table.signals = {{"v(out)", false, {}, {}}, {"v(s)", false, {}, {}}};
  std::ifstream rows(folder.path() / "rows.dat");
  for (double t, v_out, t_again, v_s; rows >> t >> v_out >> t_again >> v_s;) {
    std::complex<double> row[] = {v_out, v_s};
    table.add_row(t, row);
  }
  ASSERT_GT(table.rows(), 1000u);

  std::istringstream cards(deck);
  int compared = 0;
  named_values known;
  for (std::string line; std::getline(cards, line);) {
    if (line.rfind(".meas", 0) != 0) continue;
    auto spec = parse_measurement(line, spice_numbers);
    ASSERT_TRUE(spec) << spec.error;
    SCOPED_TRACE(line);
    ASSERT_TRUE(theirs.contains(spec.value->name));
    auto ours = measure(*spec.value, table, known);
    ASSERT_TRUE(ours.ok()) << ours.failure;
    remember(known, *spec.value, ours);
    double expected = theirs[spec.value->name];
    EXPECT_NEAR(ours.values[0], expected, 6e-6 * std::abs(expected) + 1e-9);  // its six or seven digits
    ++compared;
  }
  EXPECT_EQ(compared, 15);

  // 0.5 + 2 sin over two whole periods from 0.25 ms: the mean is the offset.
  auto mean = measure(*parse_measurement("tran avg AVG v(s) FROM=0.25e-3 TO=2.25e-3", plain_numbers).value, table);
  EXPECT_NEAR(mean.values.at(0), 0.5, 1e-4);
}
