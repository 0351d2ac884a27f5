// One instant of a small circuit block (an RC fed a sine, restarted at each
// instant where its input changes) through the scheduler, against the
// engine alone advancing the same circuit to the same stops, restarted
// there after the same source change: what the meeting point costs beyond
// the integration itself.
#include "assembly.h"
#include "block_graph.h"
#include "circuit.h"
#include "scheduler.h"
#include "test_support.h"
#include "transient.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

using namespace capfront;
namespace fs = std::filesystem;

constexpr int instants = 20000;
constexpr double h = 1e-5;
const char* netlist = "rc\nvin in 0 external\nr1 in c 1k\nc1 c 0 1u\n";
const std::vector<fs::path> folders{CAPFRONT_BUILD_PLUGIN_DIR};

void CircuitBlockInstants(benchmark::State& state) {
  const fs::path folder = test_support::private_temp_folder();
  std::ofstream(folder / "bench_rc.cir") << netlist;
  std::ofstream(folder / "bench_rc.toml") << "connections = [\"u.out -> net.u\"]\n[model]\nstop_time = "
                                          << (instants - 1) * h
                                          << "\n[blocks.u]\ntype = \"expression\"\nexpression = \"sin(2 * pi * 500 * t)\"\n"
                                             "sample_time = 1e-5\n[blocks.net]\nnetlist = \"bench_rc.cir\"\n"
                                             "sample_time = 1e-5\ninputs = { u = \"vin\" }\noutputs = { vc = \"v(c)\" }\n"
                                             "[log]\nsignals = [\"net.vc\"]\n";
  for (auto _ : state) {
    auto m = blocks::read_model(folder / "bench_rc.toml", folders);
    const auto s = blocks::plan_schedule(m);
    benchmark::DoNotOptimize(blocks::run_diagram(m, s).table.rows());
  }
  state.SetItemsProcessed(state.iterations() * instants);
}
BENCHMARK(CircuitBlockInstants)->Unit(benchmark::kMillisecond);

void EngineAloneToTheSameStops(benchmark::State& state) {
  const auto n = circuit::parse_netlist(netlist, "bench_rc.cir");
  for (auto _ : state) {
    auto c = circuit::elaborate(n, folders);
    auto& drive = c->voltage_sources.at(0).drive;
    circuit::dae_system dae(*c);
    circuit::run_statistics stats;
    circuit::tran_analysis tran;
    tran.tstep = h;
    tran.tstop = (instants - 1) * h;
    circuit::transient_run run(dae, tran, stats);
    const auto no_rows = [](double, const Eigen::VectorXd&) {};
    run.start(no_rows);
    double vc = 0.0;
    for (int k = 1; k < instants; ++k) {
      const double t = k * h;
      run.advance_to(t, no_rows);
      drive.dc = std::sin(2.0 * std::numbers::pi * 500.0 * t);
      run.restart_after_change();
      vc += run.state()[1];
    }
    run.finish();
    benchmark::DoNotOptimize(vc);
  }
  state.SetItemsProcessed(state.iterations() * instants);
}
BENCHMARK(EngineAloneToTheSameStops)->Unit(benchmark::kMillisecond);

}  // namespace
