// A million hits of the chain Arbolin -> Cattrel through the scheduler with
// one logged signal, against the same number of bare model calls; and the
// cost of writing the logged table to each sink.
#include "band_pass_response.h"
#include "block_graph.h"
#include "example_parameters.h"
#include "front_end_model.h"
#include "front_end_response.h"
#include "scheduler.h"
#include "table_writers.h"

#include <benchmark/benchmark.h>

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

const std::vector<fs::path> plugins{CAPFRONT_BUILD_PLUGIN_DIR};

fs::path bench_file(const std::string& name) { return fs::temp_directory_path() / ("capfront_bench_" + name); }

blocks::run_result run_chain() {
  const auto file = bench_file("chain.toml");
  std::ofstream(file) << chain_model;
  auto m = blocks::read_model(file, plugins);
  const auto s = blocks::plan_schedule(m);
  return blocks::run_diagram(m, s);
}

void chain_through_scheduler(benchmark::State& state) {
  long chain_hits = 0;
  for (auto _ : state) {
    const auto r = run_chain();
    chain_hits = long(r.table.rows());
    benchmark::DoNotOptimize(r.table.signals[0].re.back());
  }
  if (chain_hits != hits) state.SkipWithError("the model did not run a million hits");
  state.SetItemsProcessed(state.iterations() * hits);
}
BENCHMARK(chain_through_scheduler)->Unit(benchmark::kMillisecond);

void chain_bare_models(benchmark::State& state) {
  const auto& t = arbolin_transformer;
  bridge_arms arms = {t[0], t[1], t[2], t[3], t[4], t[8], t[5] + t[7] * 3, t[6] + t[7] * 5};
  tia_stage tia = {tias[0], tias[1], tias[2], tias[3], tias[4], tias[5]};
  diffamp_stage amp = {diffamp[0], diffamp[1], diffamp[2], diffamp[3], diffamp[4]};
  front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, 0.0, 1e-3};
  auto b = bp_filter;
  for (auto _ : state) {
    for (long n = 0; n < hits; ++n) {
      // Hide every value from the optimiser, as a block's parameters and
      // inputs are hidden from it (nothing may be hoisted out of the loop).
      benchmark::DoNotOptimize(arms);
      benchmark::DoNotOptimize(tia);
      benchmark::DoNotOptimize(amp);
      benchmark::DoNotOptimize(in);
      benchmark::DoNotOptimize(b);
      const auto y = front_end_response(&arms, &tia, &amp, &in);
      const auto f = band_pass_response(b.data(), y.y_re, y.y_im, y.amplitude);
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
