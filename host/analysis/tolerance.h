// Tolerances on parameters and the Monte Carlo draws of them.
//
// A tolerance is written `tol=5%` (uniform within +-5 %), `gauss(5%, 3)` or
// `tol=gauss(5%, 3)` (Gaussian whose 3-sigma is 5 %; the sigma count defaults
// to 1), a plain fraction (`tol=0.05`) meaning the same as its percentage,
// then optionally `lot=NAME`: every parameter of a lot takes the one
// relative deviation the lot draws, so they must share the tolerance too.
//
// Every number drawn is a function of the base seed, the run index and a
// name alone: the parameter's name for a part drawn on its own, the lot's
// name for a lot. So a run's draws are the same however runs are spread over
// threads or processes, in whatever order parameters are listed, and adding
// a parameter leaves the draws of the others as they were. The generator is
// splitmix64 over a hash of (seed, run, name); normal variates come from
// Box-Muller, never from std::normal_distribution, whose output the
// standard does not fix.
#pragma once

#include "parsing.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::analysis {

enum class spread { uniform, gauss };

struct tolerance {
  spread shape = spread::uniform;
  double relative = 0.0;  // uniform: the half-width; gauss: `sigmas` standard deviations
  double sigmas = 1.0;    // gauss only
  std::string lot;        // empty: the parameter draws on its own
  bool operator==(const tolerance&) const = default;
};

parsed<tolerance> parse_tolerance(std::string_view text, const number_reader& number);

// The stream of random numbers of one (seed, run, name).
class random_stream {
 public:
  random_stream(std::uint64_t seed, std::int64_t run, std::string_view name);
  double uniform();  // in [0, 1), 53 random bits
  double normal();   // standard normal
 private:
  std::uint64_t key_, counter_ = 0;
};

// The relative deviation d of one draw (the value is nominal * (1 + d)):
// uniform in [-relative, relative), or Gaussian with sigma relative/sigmas.
double relative_deviation(const tolerance& tol, std::uint64_t seed, std::int64_t run, std::string_view name);

struct toleranced_parameter {
  std::string name;  // e.g. "c1.c" or a netlist parameter's name
  double nominal = 0.0;
  tolerance tol;
};

// Empty when the list is sound; otherwise what is wrong: a name given twice,
// a lot whose members disagree on the tolerance.
std::string check_parameters(std::span<const toleranced_parameter> parameters);

// The drawn values of one run, in the order of `parameters`.
std::vector<double> draw(std::span<const toleranced_parameter> parameters, std::uint64_t seed, std::int64_t run);

}  // namespace capfront::analysis
