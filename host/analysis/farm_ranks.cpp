#include "farm_ranks.h"

#include "mpi_module.h"
#include "row_codec.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace capfront::analysis::ranks {
namespace {

int environment_int(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : 0;
}

// The MPI module: CAPFRONT_MPI_MODULE names it, else it lies with the
// tool's libraries (the same relative path in the build and an installation).
std::filesystem::path module_file() {
  if (const char* given = std::getenv("CAPFRONT_MPI_MODULE"); given && *given) return given;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return exe.parent_path() / CAPFRONT_TOOLS_TO_LIBS / "capfront_mpi.so";
}

// MPI opened and started when mpirun started this process. A plain start
// never opens it, so a run on one machine pays nothing for it.
const capfront_mpi_calls* open_mpi(int size) {
  if (!built_with_mpi()) {
    if (size == 1) return nullptr;
    throw std::runtime_error(fmt::format(
        "mpirun started {} copies of this program, but it was built without MPI: each would do every run. "
        "Run it without mpirun (it uses all cores), or build it with MPI",
        size));
  }
  const auto file = module_file();
  // Global: MPI's own components, opened later, look for its symbols.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle)
    throw std::runtime_error(fmt::format("mpirun started this process, but its MPI module cannot be loaded: {}", dlerror()));
  auto entry = reinterpret_cast<const capfront_mpi_calls* (*)()>(dlsym(handle, capfront_mpi_entry));
  if (!entry) throw std::runtime_error(fmt::format("'{}' is no MPI module of this program", file.string()));
  return entry();
}

// MPI for the life of the process, when mpirun started it.
struct mpi_session {
  world here;
  const capfront_mpi_calls* mpi = nullptr;

  mpi_session() {
    int size = environment_int("OMPI_COMM_WORLD_SIZE");
    if (size < 1) return;  // a plain start: no MPI
    mpi = open_mpi(size);
    if (!mpi) return;
    if (mpi->start(&here.rank, &here.size) != 0)
      throw std::runtime_error("mpirun started this process, but MPI would not start");
    here.local_size = std::max(1, environment_int("OMPI_COMM_WORLD_LOCAL_SIZE"));
  }
  ~mpi_session() {
    if (mpi) mpi->stop();
  }
};

mpi_session& session() {
  static mpi_session s;
  return s;
}

}  // namespace

const world& this_world() { return session().here; }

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
  const capfront_mpi_calls& mpi = *session().mpi;
  std::string mine;
  for (const auto& row : rows) pack_row(row, mine);
  if (mine.size() > INT_MAX) throw std::runtime_error("a rank's rows are too many to gather (over 2 GB)");
  const int count = static_cast<int>(mine.size());
  std::vector<int> counts(here.rank == 0 ? here.size : 1), offsets(counts.size(), 0);
  if (mpi.gather_counts(count, counts.data()) != 0) throw std::runtime_error("MPI could not gather the rows' sizes");
  long long total = 0;
  if (here.rank == 0)
    for (std::size_t r = 0; r < counts.size(); ++r) {
      offsets[r] = static_cast<int>(std::min<long long>(total, INT_MAX));
      total += counts[r];
    }
  if (total > INT_MAX) throw std::runtime_error("the rows of all ranks are too many to gather (over 2 GB)");
  std::string all(static_cast<std::size_t>(std::max(total, 1LL)), '\0');
  if (mpi.gather_bytes(mine.data(), count, all.data(), counts.data(), offsets.data()) != 0)
    throw std::runtime_error("MPI could not gather the rows");
  rows.clear();
  if (here.rank == 0) rows = unpack_rows(std::string_view(all).substr(0, static_cast<std::size_t>(total)), parameters, measurements);
}

}  // namespace capfront::analysis::ranks
