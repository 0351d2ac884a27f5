// The engine's own time for a run of a parsed netlist with one value
// changed: netlist_at, elaborate and simulate, with the measurements, as a
// study's run and capfront.Circuit.run() do them, timed here without Python.
// Usage: engine_rerun NETLIST NAME VALUE... (each value a run, in turn)
// Prints the median and the least wall time of the runs, and the median of
// the thread's processor time (steadier on a loaded machine), in ms.
#include "circuit.h"
#include "netlist.h"
#include "plugin_library.h"
#include "simulation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

int main(int argc, char** argv) {
  namespace cir = capfront::circuit;
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine_rerun NETLIST NAME VALUE...\n");
    return 2;
  }
  const auto parsed = cir::read_netlist(argv[1]);
  const auto folders = capfront::plugin_search_folders({});
  cir::component_cache loaded;
  const auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
  };
  std::vector<double> ms, cpu;
  std::size_t rows = 0;
  for (int k = 3; k < argc; ++k) {
    const auto began = std::chrono::steady_clock::now();
    const double cpu_began = cpu_ms();
    const auto n = cir::netlist_at(parsed, {{argv[2], std::atof(argv[k])}});
    const auto c = cir::elaborate(n, folders, loaded);
    const auto result = cir::simulate(n, *c, {});
    const auto measured = cir::measure_cards(n, result);
    rows += result.results.front().table.rows() + measured.size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    cpu.push_back(cpu_ms() - cpu_began);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("median %.4f ms, least %.4f ms, processor %.4f ms, %zu runs, %zu rows\n", ms[ms.size() / 2], ms.front(),
              cpu[cpu.size() / 2], ms.size(), rows);
}
