// MPI for the run farm, built as a module the farm opens under mpirun.
#include "mpi_module.h"

#include <mpi.h>

namespace {

int start(int* rank, int* size) {
  int provided = 0;  // only the thread that runs the farm calls MPI
  if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return 1;
  MPI_Comm_rank(MPI_COMM_WORLD, rank);
  MPI_Comm_size(MPI_COMM_WORLD, size);
  return 0;
}

int gather_counts(int mine, int* counts) {
  return MPI_Gather(&mine, 1, MPI_INT, counts, 1, MPI_INT, 0, MPI_COMM_WORLD) == MPI_SUCCESS ? 0 : 1;
}

int gather_bytes(const char* mine, int count, char* all, const int* counts, const int* offsets) {
  return MPI_Gatherv(mine, count, MPI_CHAR, all, counts, offsets, MPI_CHAR, 0, MPI_COMM_WORLD) == MPI_SUCCESS ? 0 : 1;
}

void stop() {
  int finalized = 0;
  if (MPI_Finalized(&finalized) == MPI_SUCCESS && !finalized) MPI_Finalize();
}

constexpr capfront_mpi_calls calls{start, gather_counts, gather_bytes, stop};

}  // namespace

extern "C" __attribute__((visibility("default"))) const capfront_mpi_calls* capfront_mpi_module(void) { return &calls; }
