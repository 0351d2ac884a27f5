// The run farm: N independent runs of one function, on the threads of this
// machine and, when started under `mpirun`, on the ranks of an MPI job.
//
// Run i goes to rank i mod R; within a rank, threads take the next run as
// they come free. Rank 0 gathers every row and returns them in run order;
// the other ranks return no rows. A run must hang on its index alone (draw
// through random_stream or draw() with the run index), so the table is the
// same bit for bit for any number of threads or ranks.
//
// MPI starts only when the environment says `mpirun` started this process
// (OMPI_COMM_WORLD_SIZE is set); a plain start never initialises it. A build
// without MPI (CMake option CAPFRONT_MPI=OFF, or no MPI found) runs on
// threads, and refuses to run under `mpirun -n R` with R > 1, where every
// rank would do every run.
#pragma once

#include "run_table.h"

#include <cstdint>
#include <functional>
#include <string>

namespace capfront::analysis {

// One run: fill in `row.parameters` (the drawn values) as soon as they are
// known, so that a run that fails keeps them, then `row.measurements`.
// Throwing (or setting row.failure) fails the run with that message; the
// others go on. Called on several threads at once: share nothing mutable.
using run_function = std::function<void(std::int64_t run, run_row& row)>;

struct farm_options {
  int jobs = 0;              // threads in this process; 0: this machine's cores, shared among its ranks
  bool quiet = false;        // no progress bar
  std::string label = "runs";
};

// Runs 0 .. count-1; the table's names come from `shape` (its rows are
// ignored). A row the run leaves short is padded with NaN, and a failed
// run's measurements are all NaN: only its drawn values are kept. Rank 0
// shows progress of its share on a terminal.
run_table run_farm(const run_table& shape, std::int64_t count, const run_function& run, const farm_options& options = {});

// The threads run_farm starts in this process for `count` runs with
// `jobs` asked for (0: this machine's cores, shared among its ranks).
int farm_threads(int jobs, std::int64_t count);

// One run as the farm does it, its failure caught (the message in
// row.failure) and its row made to the table's shape.
run_row run_one(const run_table& shape, std::int64_t index, const run_function& run);

// Whether this process is the one that prints and writes (rank 0, or the
// only process), and how many processes share the runs.
bool farm_root();
int farm_ranks();

// Whether this build can spread runs over MPI ranks.
bool farm_has_mpi();

}  // namespace capfront::analysis
