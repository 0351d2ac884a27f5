/*
 * Sums rows times values times the size of a double over the analyses for one run's table memory,
 * and puts the largest table into words.
 */
#include "run_keeps.h"

#include "run_outputs.h"
#include "simulation.h"

#include <fmt/format.h>

namespace capfront::netsim {

analysis::run_keeps kept_by_one_run(const circuit::netlist& n, const circuit::circuit& c) {
  const auto probes = circuit::table_probes(n, c);
  analysis::run_keeps keeps{.prints = true};
  double most = 0;
  for (const auto& a : n.analyses) {
    std::size_t values = 1;  // x
    // A complex probe takes two doubles in an .ac table: x, one real and two complex probes make 1
    // + 1 + 2 + 2 = 6 values a row.
    for (const auto& p : probes) values += a.ac && !p.real_in_ac() ? 2 : 1;
    const double rows = expected_rows(a), bytes = rows * double(values) * sizeof(double);
    keeps.bytes += bytes;
    if (bytes > most) {
      most = bytes;
      keeps.what = fmt::format("{:.4g} rows of {} values for the .{} analysis{}", rows, values,
                               a.tran ? "tran" : a.ac ? "ac" : a.dc ? "dc" : a.tf ? "tf" : "op",
                               n.analyses.size() > 1 ? ", and the other analyses' tables" : "");
    }
  }
  return keeps;
}

}  // namespace capfront::netsim
