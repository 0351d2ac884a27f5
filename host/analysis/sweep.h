// Parameter sweeps: the values of one swept parameter, as a `.step` card
// writes them, and nested sweeps as a grid the run farm walks by run index.
//   .step [param] NAME start stop step        linear (step may be negative)
//   .step lin [param] NAME start stop step
//   .step dec [param] NAME start stop points  points per decade
//   .step oct [param] NAME start stop points  points per octave
//   .step [param] NAME list v1 v2 ...
// The k-th linear value is start + k*step (never a running sum, so no drift);
// a last value within a billionth of a step of stop is stop itself. Decade
// and octave values are start*10^(k/points) and start*2^(k/points), up to
// stop.
#pragma once

#include "parsing.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::analysis {

struct sweep {
  std::string name;
  std::vector<double> values;
};

parsed<sweep> parse_step(std::string_view text, const number_reader& number);

// Nested sweeps: the first varies slowest, as loops nested in the order the
// sweeps are written. A grid of no sweeps has one point with no values.
struct sweep_grid {
  std::vector<sweep> sweeps;
  std::int64_t size() const;
  std::vector<double> point(std::int64_t run) const;  // one value per sweep
  std::vector<std::string> names() const;
};

}  // namespace capfront::analysis
