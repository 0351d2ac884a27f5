// The chain of diagram_bench (Arbolin -> Cattrel, a million hits) with a
// unit delay and a forward-Euler discrete integrator after the filter's
// amplitude, through the scheduler, against the same arithmetic written as
// bare calls: what memory in the diagram costs on top of the plug-ins.
#include "bare_chain.h"
#include "block_graph.h"
#include "example_parameters.h"
#include "front_end_model.h"
#include "front_end_response.h"
#include "scheduler.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

using namespace capfront;
using namespace capfront::test;
namespace fs = std::filesystem;

constexpr long hits = 1000000;
constexpr double gain = 3.0, period = 1e-6;

const std::string stateful_model = front_end_model("1e-6", R"(
  "front_end.front_end_output -> filter.filter_input",
  "front_end.diffamp_output_amplitude -> filter.filter_input_amplitude",
  "filter.filter_output_amplitude -> delayed.in",
  "delayed.out -> summed.in",)") + R"(
[model]
stop_time = 0.999999
[log]
signals = ["summed.out"]
[blocks.filter]
plugin = "Cattrel"
[blocks.filter.parameters]
bp_filter = [10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1]
sample_time = -1
[blocks.delayed]
type = "unit_delay"
[blocks.summed]
type = "discrete_integrator"
gain = 3
)";

blocks::run_result run_stateful() { return run_model_text("stateful.toml", stateful_model); }

// The models and the two states as bare code, in the blocks' own order of
// operations: y = s (the first hit gives the initial 0), then s = y + K·T·u.
struct bare_stateful {
  bare_chain chain;
  double held = 0.0, sum = 0.0, kt = gain * period;
  bool first = true;

  double hit() {
    const auto f = chain.hit();
    benchmark::DoNotOptimize(f);  // the filter's phasor is computed too, as the block computes it
    const double delayed = held;
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double out = std::min(std::max(first ? 0.0 : sum + 0.0 * delayed, -inf), inf);
    first = false;
    held = f.amplitude;
    sum = out + kt * delayed;
    return out;
  }
};

void stateful_through_scheduler(benchmark::State& state) {
  blocks::run_result r;
  for (auto _ : state) r = run_stateful();
  if (long(r.table.rows()) != hits) {
    state.SkipWithError("the model did not run a million hits");
  } else {
    bare_stateful bare;
    benchmark::DoNotOptimize(bare);
    const auto& logged = r.table.signals.at(0).re;
    for (long n = 0; n < hits; ++n)
      if (std::bit_cast<std::uint64_t>(logged[size_t(n)]) != std::bit_cast<std::uint64_t>(bare.hit())) {
        state.SkipWithError("the scheduler's integral differs from the bare code's in some bit");
        break;
      }
  }
  state.SetItemsProcessed(state.iterations() * hits);
}
BENCHMARK(stateful_through_scheduler)->Unit(benchmark::kMillisecond);

void stateful_bare_calls(benchmark::State& state) {
  for (auto _ : state) {
    bare_stateful bare;
    double last = 0.0;
    for (long n = 0; n < hits; ++n) {
      benchmark::DoNotOptimize(bare);  // nothing may be hoisted out of the loop
      last = bare.hit();
      benchmark::DoNotOptimize(last);
    }
  }
  state.SetItemsProcessed(state.iterations() * hits);
}
BENCHMARK(stateful_bare_calls)->Unit(benchmark::kMillisecond);

}  // namespace
