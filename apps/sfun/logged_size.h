// How large a run's table of logged signals grows: what a single run weighs
// against --max-memory when it keeps the table, and what each run of a
// sweep or Monte Carlo keeps for its measurements.
#pragma once

#include "block_graph.h"

#include <cstddef>

namespace capfront::sfun {

struct logged_size {
  double rows = 0;          // an estimate from above
  std::size_t values = 0;   // per row: time, and two for a complex signal
};

// A row at every hit of a logged signal's rate (instants shared by two
// rates counted twice), one in `decimation` kept; none when nothing is logged.
logged_size logged_size_of(const blocks::model& m, const blocks::block_schedule& s);

}  // namespace capfront::sfun
