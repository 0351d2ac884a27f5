// Runs per second of the run farm on a run shaped like a Monte Carlo sample
// of the front end: draw an RC's parts, log 4000 rows of its steady response
// to a 10 kHz carrier, and measure the phasor there by least squares. Prints
// one line on rank 0; farm_scaling.sh runs it over threads and MPI ranks.
#include "measurements.h"
#include "run_farm.h"
#include "tolerance.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>

using namespace capfront::analysis;

int main(int argc, char** argv) {
  CLI::App app("Times a Monte Carlo of phasor measurements on the run farm and prints runs per second.");
  std::int64_t runs = 2000;
  int jobs = 0;
  bool progress = false;
  app.add_option("--runs", runs, "how many runs")->check(CLI::PositiveNumber);
  app.add_option("--jobs", jobs, "threads per process (0: all cores)")->check(CLI::NonNegativeNumber);
  app.add_flag("--progress", progress, "show the progress bar on a terminal");
  CLI11_PARSE(app, argc, argv);

  auto number = [](std::string_view text) -> std::optional<double> { return std::stod(std::string(text)); };
  const std::vector<toleranced_parameter> parts = {{"c1.c", 1e-8, *parse_tolerance("gauss(5%, 3)", number).value},
                                                   {"r1.r", 1e3, *parse_tolerance("tol=1%", number).value}};
  const auto card = *parse_measurement(".meas tran z PHASOR v(out) FREQ=1e4 FROM=2e-4 TO=6e-4", number).value;
  run_table shape{{"c1.c", "r1.r"}, result_names(card), {}};
  const double w = 2 * std::numbers::pi * 1e4;

  farm_ranks();  // MPI starts here, outside the timing
  auto began = std::chrono::steady_clock::now();
  auto table = run_farm(shape, runs, [&](std::int64_t run, run_row& row) {
    row.parameters = draw(parts, 99, run);
    std::complex<double> h = 1.0 / std::complex<double>(1.0, w * row.parameters[0] * row.parameters[1]);
    capfront::output::signal_table response;
    response.signals = {{"v(out)", false, {}, {}}};
    for (int k = 0; k <= 4000; ++k) {
      double t = 1.5e-7 * k;
      std::complex<double> v[] = {std::abs(h) * std::cos(w * t + std::arg(h))};
      response.add_row(t, v);
    }
    auto result = measure(card, response);
    if (!result.ok()) throw std::runtime_error(result.failure);
    row.measurements = result.values;
  }, {.jobs = jobs, .quiet = !progress, .label = "runs"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (farm_root())
    fmt::print("ranks {} jobs {}: {} runs in {:.3f} s, {:.1f} runs/s, {} failed\n", farm_ranks(), jobs, runs, seconds,
               static_cast<double>(runs) / seconds, table.failed());
  return 0;
}
