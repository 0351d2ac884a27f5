#include "study_memory.h"

#include "memory_budget.h"
#include "run_farm.h"

#include <fmt/format.h>

#include <algorithm>

namespace capfront::analysis {
namespace {

// A heap block's bookkeeping beside what it holds.
constexpr double block_overhead = 16;

// A row of the table: its vectors of values, and the lines the run prints
// ("NAME = VALUE", a number at most 24 characters long), when it prints any.
double row_bytes(const run_table& shape, bool prints) {
  const double values = double(shape.parameter_names.size() + shape.measurement_names.size());
  double bytes = sizeof(run_row) + 8.0 * values + 2 * block_overhead;
  if (prints && !shape.measurement_names.empty()) {
    bytes += block_overhead;
    for (const auto& name : shape.measurement_names) bytes += double(name.size()) + 28;
  }
  return bytes;
}

// What the outputs copy of the whole table, one after another: the MAT-file
// its columns (and a failure text per run), the summary and the plots a
// column or two.
double outputs_bytes(const run_table& shape, double runs, const study_outputs& o) {
  const double columns = 1.0 + double(shape.parameter_names.size() + shape.measurement_names.size());
  double bytes = 0;
  if (!o.mat.empty()) bytes = std::max(bytes, runs * (8.0 * columns + sizeof(std::string)));
  if (o.summary || !o.limits.empty() || !o.histograms.empty() || !o.scatters.empty())
    bytes = std::max(bytes, runs * 16.0);
  return bytes;
}

}  // namespace

void check_study_memory(const study_plan& plan, const study_request& request, const study_outputs& outputs,
                        const run_keeps& each_run) {
  if (request.isolation.child_run) return;
  std::uint64_t budget = 0;
  try {
    budget = request.max_memory.empty() ? output::default_memory_budget()
                                        : output::read_memory_size(request.max_memory, "--max-memory");
  } catch (const std::invalid_argument& e) {
    throw study_usage_error(e.what());
  }
  const double runs = double(plan.runs());
  const double table = runs * row_bytes(plan.shape(), each_run.prints) + outputs_bytes(plan.shape(), runs, outputs);
  const int at_once = farm_threads(request.jobs, plan.runs());
  const double running = double(at_once) * each_run.bytes, bytes = table + running;
  if (bytes <= double(budget)) return;
  std::string runs_part;
  if (each_run.bytes > 0)
    runs_part = fmt::format(", and {} runs at once (--jobs) keeping {} each{}", at_once,
                            output::memory_text(each_run.bytes),
                            each_run.what.empty() ? "" : fmt::format(" ({})", each_run.what));
  throw study_usage_error(fmt::format(
      "the study would keep {} in memory: its run table ({} runs, and the outputs made from it), {}{}; over the "
      "memory budget of {} (--max-memory): run fewer runs{}, or give a larger --max-memory",
      output::memory_text(bytes), plan.runs(), output::memory_text(table), runs_part,
      output::memory_text(double(budget)), each_run.bytes > 0 ? ", fewer at once (--jobs)" : ""));
}

}  // namespace capfront::analysis
