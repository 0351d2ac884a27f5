// A million hits of the chain Arbolin -> Cattrel through the scheduler with
// one logged signal, against the same number of bare model calls; and the
// cost of writing the logged table to each sink.
#include "bare_chain.h"
#include "test_support.h"
#include "block_graph.h"
#include "example_parameters.h"
#include "front_end_model.h"
#include "front_end_response.h"
#include "scheduler.h"
#include "table_writers.h"

#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

using namespace capfront;
using namespace capfront::test;
namespace fs = std::filesystem;

constexpr long hits = 1000000;

// The chain with its inputs from constant sources, hit every microsecond.
const std::string chain_model = front_end_model("1e-6", R"(
  "front_end.front_end_output -> filter.filter_input",
  "front_end.diffamp_output_amplitude -> filter.filter_input_amplitude",)") + R"(
[model]
stop_time = 0.999999
[log]
signals = ["filter.filter_output"]
[blocks.filter]
plugin = "Cattrel"
[blocks.filter.parameters]
bp_filter = [10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1]
sample_time = -1
)";


fs::path bench_file(const std::string& name) { return capfront::test_support::private_temp_folder() / name; }

blocks::run_result run_chain() { return run_model_text("chain.toml", chain_model); }

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Every logged row must hold the bits the bare models give: the two paths
// compute the same thing, or the timing compares nothing.
bool matches_bare_models(const output::signal_table& table) {
  bare_chain chain;
  benchmark::DoNotOptimize(chain);  // computed at run time, as in the timed loop
  const auto f = chain.hit();
  const auto& y = table.signals.at(0);
  for (size_t k = 0; k < table.rows(); ++k)
    if (!same_bits(y.re[k], f.out_re) || !same_bits(y.im[k], f.out_im)) return false;
  return table.rows() > 0;
}

void chain_through_scheduler(benchmark::State& state) {
  blocks::run_result r;
  for (auto _ : state) r = run_chain();
  if (long(r.table.rows()) != hits) state.SkipWithError("the model did not run a million hits");
  else if (!matches_bare_models(r.table)) state.SkipWithError("the scheduler's output differs from the bare models' in some bit");
  state.SetItemsProcessed(state.iterations() * hits);
}
BENCHMARK(chain_through_scheduler)->Unit(benchmark::kMillisecond);

void chain_bare_models(benchmark::State& state) {
  bare_chain chain;
  for (auto _ : state) {
    for (long n = 0; n < hits; ++n) {
      // Hide every value from the optimiser, as a block's parameters and
      // inputs are hidden from it (nothing may be hoisted out of the loop).
      benchmark::DoNotOptimize(chain);
      const auto f = chain.hit();
      benchmark::DoNotOptimize(f);
    }
  }
  state.SetItemsProcessed(state.iterations() * hits);
}
BENCHMARK(chain_bare_models)->Unit(benchmark::kMillisecond);

// The million-row table of one complex signal, written to each sink.
const output::signal_table& logged_table() {
  static const output::signal_table table = run_chain().table;
  return table;
}

void sink_csv(benchmark::State& state) {
  for (auto _ : state) output::write_csv(logged_table(), bench_file("chain.csv"));
}
BENCHMARK(sink_csv)->Unit(benchmark::kMillisecond)->Iterations(3);

void sink_mat(benchmark::State& state) {
  for (auto _ : state) output::write_mat(logged_table(), bench_file("chain.mat"));
}
BENCHMARK(sink_mat)->Unit(benchmark::kMillisecond)->Iterations(3);

void sink_plot(benchmark::State& state) {
  for (auto _ : state) output::write_plot(logged_table(), bench_file("chain.png"));
}
BENCHMARK(sink_plot)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
