/*
 * Spreads numbered runs over ranks and, within a rank, over threads, then returns them as one
 * table in run order. Each rank takes every size-th index; its workers draw positions from a
 * shared atomic counter and store what run_one returns, while the calling thread only reports
 * progress. A run that throws becomes a row with a failure text, so it does not stop the others.
 */
#include "run_farm.h"

#include "farm_ranks.h"
#include "interrupt.h"
#include "progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <stdexcept>
#include <thread>

namespace capfront::analysis {
namespace {

// The cores this process may run on, shared evenly by the ranks on this machine.
int default_jobs(const ranks::world& here) {
  cpu_set_t set;
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                         : static_cast<int>(std::thread::hardware_concurrency());
  // 16 cores shared by 3 local ranks give 5 each; the floor of 1 also covers a core count reported
  // as 0.
  return std::max(1, cores / here.local_size);
}

}  // namespace

// A failed run keeps its drawn values and has no measurements.
run_row run_one(const run_table& shape, std::int64_t index, const run_function& run) {
  const std::size_t parameters = shape.parameter_names.size(), measurements = shape.measurement_names.size();
  run_row row;
  row.run = index;
  try {
    run(index, row);
  } catch (const std::exception& e) {
    row.failure = *e.what() ? e.what() : "failed, giving no reason";
  } catch (...) {
    row.failure = "failed, throwing something that is no exception";
  }
  // Too many values is a failure too, and its message replaces an earlier one. Too few is not: the
  // gaps become NaN below.
  if (row.parameters.size() > parameters || row.measurements.size() > measurements) {
    row.failure = fmt::format("gave {} drawn values and {} measurements, for {} and {} names", row.parameters.size(),
                              row.measurements.size(), parameters, measurements);
    row.parameters.resize(std::min(row.parameters.size(), parameters));
  }
  // Cleared before the resize, so that a failed run's measurements all turn into NaN, even those
  // already stored.
  if (!row.failure.empty()) row.measurements.clear();
  row.parameters.resize(parameters, std::nan(""));
  row.measurements.resize(measurements, std::nan(""));
  return row;
}

int farm_threads(int jobs, std::int64_t count) {
  const ranks::world& here = ranks::this_world();
  // This rank's share, rounded up: of 10 runs on 4 ranks, rank 1 gets (10 - 1 + 3) / 4 = 3, namely
  // 1, 5 and 9. It must match the dealing loop in run_farm.
  const std::int64_t mine = count > here.rank ? (count - here.rank + here.size - 1) / here.size : 0;
  if (jobs <= 0) jobs = default_jobs(here);
  return static_cast<int>(std::clamp<std::int64_t>(jobs, 1, std::max<std::int64_t>(mine, 1)));
}

bool farm_root() { return ranks::this_world().rank == 0; }
int farm_ranks() { return ranks::this_world().size; }
bool farm_has_mpi() { return ranks::built_with_mpi(); }

run_table run_farm(const run_table& shape, std::int64_t count, const run_function& run, const farm_options& options) {
  if (count < 0) throw std::invalid_argument(fmt::format("{} {}: a farm cannot run fewer than none", count, options.label));
  const ranks::world& here = ranks::this_world();
  const std::size_t parameters = shape.parameter_names.size(), measurements = shape.measurement_names.size();
  std::vector<std::int64_t> mine;
  for (std::int64_t index = here.rank; index < count; index += here.size) mine.push_back(index);

  // Sized in full before the threads start: each worker writes only its own elements, so the rows
  // need no lock.
  std::vector<run_row> rows(mine.size());
  std::atomic<std::size_t> next = 0, done = 0, failed = 0;
  std::mutex lock;
  std::condition_variable finished_one;
  auto worker = [&] {
    for (std::size_t k = next++; k < mine.size(); k = next++) {
      rows[k] = run_one(shape, mine[k], run);
      if (!rows[k].failure.empty()) ++failed;
      // Counted after the row is stored and any failure is tallied, so a finished count implies
      // both.
      ++done;
      finished_one.notify_one();
    }
  };
  {
    std::string where = here.size > 1 ? fmt::format("{} (rank 0 of {})", options.label, here.size) : options.label;
    output::progress_bar bar(where, 0.0, static_cast<double>(mine.size()), options.quiet || here.rank != 0);
    const int jobs = farm_threads(options.jobs, count);
    std::vector<std::jthread> threads;  // joined before the bar goes
    for (int j = 0; j < jobs; ++j) threads.emplace_back(worker);
    std::unique_lock wait(lock);
    while (done < mine.size()) {
      // Workers notify without holding the lock, so a wake-up can fall between the check and the
      // wait; the timeout limits that delay to 100 ms.
      finished_one.wait_for(wait, std::chrono::milliseconds(100));
      std::size_t bad = failed;
      bar.set_label(fmt::format("{} {}/{}{}", where, done.load(), mine.size(), bad ? fmt::format(", {} failed", bad) : ""));
      bar.update(static_cast<double>(done));
      interrupt::note_runs(static_cast<std::int64_t>(done.load()), static_cast<std::int64_t>(mine.size()));
    }
  }

  ranks::gather(rows, parameters, measurements);
  // Ranks hold interleaved indices, so run order has to be restored after gathering.
  std::sort(rows.begin(), rows.end(), [](const run_row& a, const run_row& b) { return a.run < b.run; });
  run_table table = shape;
  table.rows = std::move(rows);
  return table;
}

}  // namespace capfront::analysis
