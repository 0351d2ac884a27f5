// The one entry of the MPI module: the farm reaches MPI through it, so that
// the tools load MPI (and what it pulls in) only when mpirun started them.
// Plain C types: the module is opened with dlopen.
#pragma once

extern "C" {

struct capfront_mpi_calls {
  // MPI_Init_thread (funneled) and this process's rank and the world's size; 0 on success.
  int (*start)(int* rank, int* size);
  // On rank 0, every rank's byte count in `counts`; 0 on success.
  int (*gather_counts)(int mine, int* counts);
  // On rank 0, every rank's bytes in `all` at `offsets`; 0 on success.
  int (*gather_bytes)(const char* mine, int count, char* all, const int* counts, const int* offsets);
  void (*stop)(void);
};

// The module's one export, named by capfront_mpi_entry.
const capfront_mpi_calls* capfront_mpi_module(void);
}

inline constexpr const char* capfront_mpi_entry = "capfront_mpi_module";
