// The cost of one sample hit: the bare block models, and the blocks run
// through the block host (mdlOutputs through the SimStruct of a real plug-in).
#include "band_pass_response.h"
#include "block_instance.h"
#include "example_parameters.h"
#include "front_end_response.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace capfront::test;
using capfront::blocks::block_instance;
using capfront::blocks::block_plugin;
using capfront::blocks::make_double_row;
using capfront::blocks::mx_ptr;

template <size_t N>
mx_ptr row(const std::array<double, N>& values) {
  return make_double_row(values);
}

void front_end_model(benchmark::State& state) {
  const auto& t = arbolin_transformer;
  bridge_arms arms = {t[0], t[1], t[2], t[3], t[4], t[8], 23e-12, 25e-12};
  tia_stage tia = {tias[0], tias[1], tias[2], tias[3], tias[4], tias[5]};
  diffamp_stage amp = {diffamp[0], diffamp[1], diffamp[2], diffamp[3], diffamp[4]};
  front_end_inputs in = {1.0, 1.1e-12, 1.0e-12, 1.0, 1e-3};
  for (auto _ : state) {
    // Hide the values from the optimiser, as a block's inputs are hidden.
    benchmark::DoNotOptimize(arms);
    benchmark::DoNotOptimize(tia);
    benchmark::DoNotOptimize(amp);
    benchmark::DoNotOptimize(in);
    auto r = front_end_response(&arms, &tia, &amp, &in);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(front_end_model);

void band_pass_model(benchmark::State& state) {
  auto b = bp_filter;
  double x_re = 0.5, x_im = -0.25, a = 1.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(x_re);
    benchmark::DoNotOptimize(x_im);
    benchmark::DoNotOptimize(a);
    auto r = band_pass_response(b.data(), x_re, x_im, a);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(band_pass_model);

const std::vector<std::filesystem::path> plugins = capfront::test_support::build_plugin_folders();

void arbolin_hit(benchmark::State& state) {
  std::vector<mx_ptr> p;
  p.push_back(row(arbolin_transformer));
  p.push_back(row(tias));
  p.push_back(row(diffamp));
  p.push_back(make_double_row(std::vector<double>{1e-3}));
  block_instance block(block_plugin::open("Arbolin", plugins), std::move(p));
  const double inputs[7] = {1.0, 1.1e-12, 1.0e-12, 1.0, 3.0, 5.0, 1e-3};
  for (int k = 0; k < 7; ++k) block.set_input(k, inputs[k]);
  double t = 0.0;
  for (auto _ : state) {
    block.run_outputs(t);
    t += 1e-3;
  }
  benchmark::DoNotOptimize(block.output(0));
}
BENCHMARK(arbolin_hit);

void cattrel_hit(benchmark::State& state) {
  std::vector<mx_ptr> p;
  p.push_back(row(bp_filter));
  p.push_back(make_double_row(std::vector<double>{1e-3}));
  block_instance block(block_plugin::open("Cattrel", plugins), std::move(p));
  block.set_input(0, {0.5, -0.25});
  block.set_input(1, 1.0);
  double t = 0.0;
  for (auto _ : state) {
    block.run_outputs(t);
    t += 1e-3;
  }
  benchmark::DoNotOptimize(block.output(0));
}
BENCHMARK(cattrel_hit);

// A million first hits of Cattrel, each with its own input phasor: what
// capfront's Block.eval does over an array, written in C++ (the inputs
// read from an array and the outputs stored in arrays, the port storage
// looked up once, fresh output arrays for each million as Block.eval
// returns), the measure the Python package is held to.
void cattrel_hits_over_points(benchmark::State& state) {
  std::vector<mx_ptr> p;
  p.push_back(row(bp_filter));
  p.push_back(make_double_row(std::vector<double>{1e-3}));
  block_instance block(block_plugin::open("Cattrel", plugins), std::move(p));
  constexpr std::size_t points = 1000000;
  std::vector<std::complex<double>> x(points);
  for (std::size_t i = 0; i < points; ++i) x[i] = std::polar(1.0, 6.0 * double(i) / double(points - 1));
  const auto in = block.input_signal(0), gain = block.input_signal(1);
  const auto out = block.output_signal(0), out_amplitude = block.output_signal(1);
  gain[0] = 2.0;
  for (auto _ : state) {
    const auto y = std::make_unique_for_overwrite<std::complex<double>[]>(points);
    const auto amplitude = std::make_unique_for_overwrite<double[]>(points);
    for (std::size_t i = 0; i < points; ++i) {
      in[0] = x[i];
      block.run_outputs(0.0);
      y[i] = out[0];
      amplitude[i] = out_amplitude[0].real();
    }
    benchmark::DoNotOptimize(y.get());
    benchmark::DoNotOptimize(amplitude.get());
  }
}
BENCHMARK(cattrel_hits_over_points)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
