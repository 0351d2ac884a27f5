#include "farm_ranks.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#ifdef CAPFRONT_HAVE_MPI
#include <mpi.h>
#endif

namespace capfront::analysis::ranks {
namespace {

int environment_int(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : 0;
}

// MPI for the life of the process, when mpirun started it.
struct mpi_session {
  world here;
  bool started = false;

  mpi_session() {
    int size = environment_int("OMPI_COMM_WORLD_SIZE");
    if (size < 1) return;  // a plain start: no MPI
#ifdef CAPFRONT_HAVE_MPI
    int provided = 0;  // only the thread that runs the farm calls MPI
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
      throw std::runtime_error("mpirun started this process, but MPI would not start");
    started = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &here.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &here.size);
    here.local_size = std::max(1, environment_int("OMPI_COMM_WORLD_LOCAL_SIZE"));
#else
    if (size > 1)
      throw std::runtime_error(fmt::format(
          "mpirun started {} copies of this program, but it was built without MPI: each would do every run. "
          "Run it without mpirun (it uses all cores), or build it with MPI",
          size));
#endif
  }
  ~mpi_session() {
#ifdef CAPFRONT_HAVE_MPI
    int finalized = 0;
    if (started && MPI_Finalized(&finalized) == MPI_SUCCESS && !finalized) MPI_Finalize();
#endif
  }
};

template <class T>
void put(std::vector<char>& bytes, const T& value) {
  const char* p = reinterpret_cast<const char*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof value);
}

template <class T>
T get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

[[maybe_unused]] std::vector<char> pack(const std::vector<run_row>& rows) {
  std::vector<char> bytes;
  for (const auto& row : rows) {
    put(bytes, row.run);
    put(bytes, static_cast<std::uint64_t>(row.failure.size()));
    bytes.insert(bytes.end(), row.failure.begin(), row.failure.end());
    for (double v : row.parameters) put(bytes, v);
    for (double v : row.measurements) put(bytes, v);
  }
  return bytes;
}

[[maybe_unused]] void unpack(const char* at, const char* end, std::size_t parameters, std::size_t measurements,
                             std::vector<run_row>& rows) {
  while (at < end) {
    run_row row;
    row.run = get<std::int64_t>(at);
    auto length = get<std::uint64_t>(at);
    row.failure.assign(at, length);
    at += length;
    for (std::size_t k = 0; k < parameters; ++k) row.parameters.push_back(get<double>(at));
    for (std::size_t k = 0; k < measurements; ++k) row.measurements.push_back(get<double>(at));
    rows.push_back(std::move(row));
  }
}

}  // namespace

const world& this_world() {
  static mpi_session session;
  return session.here;
}

bool built_with_mpi() {
#ifdef CAPFRONT_HAVE_MPI
  return true;
#else
  return false;
#endif
}

void gather(std::vector<run_row>& rows, std::size_t parameters, std::size_t measurements) {
  const world& here = this_world();
  if (here.size == 1) return;
#ifdef CAPFRONT_HAVE_MPI
  std::vector<char> mine = pack(rows);
  if (mine.size() > INT_MAX) throw std::runtime_error("a rank's rows are too many to gather (over 2 GB)");
  int size = static_cast<int>(mine.size());
  std::vector<int> sizes(here.rank == 0 ? here.size : 1), offsets(sizes.size(), 0);
  MPI_Gather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  long long total = 0;
  if (here.rank == 0)
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      offsets[r] = static_cast<int>(std::min<long long>(total, INT_MAX));
      total += sizes[r];
    }
  if (total > INT_MAX) throw std::runtime_error("the rows of all ranks are too many to gather (over 2 GB)");
  std::vector<char> all(static_cast<std::size_t>(std::max(total, 1LL)));
  MPI_Gatherv(mine.data(), size, MPI_CHAR, all.data(), sizes.data(), offsets.data(), MPI_CHAR, 0, MPI_COMM_WORLD);
  rows.clear();
  if (here.rank == 0) unpack(all.data(), all.data() + total, parameters, measurements, rows);
#else
  (void)rows, (void)parameters, (void)measurements;
#endif
}

}  // namespace capfront::analysis::ranks
