// A Monte Carlo of a known deterministic run on the farm, its table printed
// as CSV: the same bytes must come out for any --jobs and any mpirun -n.
// Each run draws an RC's parts, samples its step response 1 - exp(-t/RC) and
// measures the time it reaches 1 - 1/e; the rows differ in length so that
// threads finish out of order. One run can be made to fail.
#include "measurements.h"
#include "plain_numbers.h"
#include "run_farm.h"
#include "tolerance.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <stdexcept>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;

int main(int argc, char** argv) {
  CLI::App app("Runs a farm of RC step responses and prints the run table as CSV.");
  std::int64_t runs = 40, fail_at = -1;
  std::uint64_t seed = 1;
  int jobs = 0;
  bool has_mpi = false;
  app.add_option("--runs", runs, "how many runs")->check(CLI::NonNegativeNumber);
  app.add_option("--jobs", jobs, "threads per process (0: all cores)")->check(CLI::NonNegativeNumber);
  app.add_option("--seed", seed, "the base seed");
  app.add_option("--fail-at", fail_at, "the run that fails (none by default)");
  app.add_flag("--has-mpi", has_mpi, "exit 0 when built with MPI, 1 when not");
  CLI11_PARSE(app, argc, argv);
  if (has_mpi) return farm_has_mpi() ? 0 : 1;

  const std::vector<toleranced_parameter> parts = {{"c1.c", 1e-9, *parse_tolerance("gauss(5%, 3)", plain_numbers).value},
                                                   {"r1.r", 1e3, *parse_tolerance("tol=1%", plain_numbers).value}};
  const auto tau_card = *parse_measurement(".meas tran tau WHEN v(out)=0.63212055882855767", plain_numbers).value;
  run_table shape{{"c1.c", "r1.r"}, {"tau"}, {}};
  try {
    auto table = run_farm(shape, runs, [&](std::int64_t run, run_row& row) {
      row.parameters = draw(parts, seed, run);
      if (run == fail_at) throw std::runtime_error(fmt::format("the solver gave up in run {}, as asked", run));
      double tau = row.parameters[0] * row.parameters[1];
      capfront::output::signal_table response;
      response.signals = {{"v(out)", false, {}, {}}};
      const int steps = 2000 + 500 * static_cast<int>(run % 7);
      for (int k = 0; k <= steps; ++k) {
        double t = 3.0 * tau * k / steps;
        std::complex<double> v[] = {1.0 - std::exp(-t / tau)};
        response.add_row(t, v);
      }
      auto result = measure(tau_card, response);
      if (!result.ok()) throw std::runtime_error(result.failure);
      row.measurements = result.values;
    }, {.jobs = jobs, .quiet = true, .label = "runs"});
    if (farm_root()) write_runs_csv(table, std::cout, "standard output");
  } catch (const std::exception& e) {
    std::cerr << "farm_table: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
