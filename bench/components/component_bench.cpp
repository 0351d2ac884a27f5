// The inner loop of the transient engine: every method of a component
// evaluated once through the function pointers its builder recorded, and
// setup plus cleanup of its parameter record.
#include "component.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {
using namespace capfront;

const circuit::component_library& library(const std::string& name) {
  return test_support::cached_plugin<circuit::component_library>(name, circuit::component_library::open);
}

const char* const names[] = {"Dorvik", "Elsmoor", "Fennick", "Galdry"};

// Looked up with at(), so each entry of names needs a key here; a missing one throws
// std::out_of_range.
const std::map<std::string, std::map<std::string, double>> parameters{
    {"Dorvik", {{"L1", 2}, {"L2", 8}, {"L3", 3}, {"R1", 5}, {"R2", 6}, {"R3", 7}, {"C1", 10}, {"C2", 20},
                {"C3", 30}, {"C4", 40}, {"k12", 0.9}, {"k13", 0.8}, {"k23", 0.7}}},
    {"Elsmoor", {{"L1", 2}, {"L2", 8}, {"L3", 3}, {"k12", 0.9}, {"k13", 0.8}, {"k23", 0.7}}},
    {"Fennick", {{"Op_mode", 1}, {"R_closed", 0.5}, {"G_open", 1e-6}, {"Threshold", 0.5}}},
    {"Galdry", {{"R", 50}}},
};

// Gathers the function pointers before the timing starts, so that the loop measures the calls and
// not the walk over the equations.
void every_method(benchmark::State& state, const char* name) {
  const circuit::component_instance instance(library(name), parameters.at(name));
  const auto& group = instance.group();
  std::vector<double> inputs(instance.input_count(), 0.25);
  // One element more than the component has modes, so the array is not empty even when the mode
  // count is zero.
  std::vector<std::int32_t> modes(instance.mode_count() + 1, 0);
  const method_args args{inputs.data(), modes.data(), nullptr, instance.record()};
  // Each method writes into this one buffer, over the previous result; an output of more than 512
  // doubles would run past its end.
  std::vector<double> out(64 * 8);  // room for the largest output

  std::vector<ne_param_method> constants;
  std::vector<ne_method> methods;
  for (const auto* e : group.equations) {
    for (const auto& [index, method] : e->param_methods) constants.push_back(method);
    for (const auto& [slot, method] : e->methods) methods.push_back(method);
  }
  for (const auto& [slot, method] : group.methods) methods.push_back(method);

  for (auto _ : state) {
    for (auto f : constants) f(instance.record(), out.data());
    for (auto f : methods) f(&args, out.data());
    // Makes the results count as read, so the compiler must keep the stores.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["methods"] = static_cast<double>(constants.size() + methods.size());
  // An inverted rate, hence the time per call: with 20 methods and 100 ns an iteration, 100 / 20
  // gives 5 ns.
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(constants.size() + methods.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// The builder runs once, outside the timing; each iteration pairs one setup with one cleanup, so
// records do not pile up.
void setup_and_cleanup(benchmark::State& state, const char* name) {
  network::recording r;
  const auto* group = static_cast<const network::group*>(library(name).builder()(network::builder_handle(r)));
  network::parameter_source source;
  for (const auto& [key, value] : parameters.at(name)) source.values.emplace(key, value);
  for (auto _ : state) {
    source.asked.clear();
    void* record = group->setup(network::parameter_handle(source));
    benchmark::DoNotOptimize(record);
    group->cleanup(record);
  }
}

// Initialised before main runs, so the benchmarks are registered by the time BENCHMARK_MAIN looks
// for them; the value only gives the lambda something to initialise.
const bool registered = [] {
  for (const char* name : names) {
    benchmark::RegisterBenchmark((std::string("every_method/") + name).c_str(), every_method, name);
    benchmark::RegisterBenchmark((std::string("setup_and_cleanup/") + name).c_str(), setup_and_cleanup, name);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
