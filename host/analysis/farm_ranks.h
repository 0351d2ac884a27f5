// The farm's processes: this one's rank among those mpirun started (or the
// only one), and gathering rows onto rank 0.
#pragma once

#include "run_table.h"

#include <vector>

namespace capfront::analysis::ranks {

struct world {
  int rank = 0;
  int size = 1;
  int local_size = 1;  // ranks on this machine
};

// Starts MPI on first use when mpirun started this process; it stops at exit.
const world& this_world();
bool built_with_mpi();

// On rank 0, replaces `rows` with those of every rank (in rank order, each
// rank's in its own order); on the others, empties it. Each row must hold
// `parameters` drawn values and `measurements` measurements.
void gather(std::vector<run_row>& rows, std::size_t parameters, std::size_t measurements);

}  // namespace capfront::analysis::ranks
