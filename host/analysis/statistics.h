// Statistics of Monte Carlo results. A NaN stands for a value a run could not
// give (a failed run, a failed measurement): summaries and quantiles leave
// it out and count it as missing; a yield counts it as a part that fails.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace capfront::analysis {

struct summary {
  std::size_t count = 0;    // values summarized
  std::size_t missing = 0;  // NaNs left out
  double mean = 0.0;
  double deviation = 0.0;   // sample standard deviation (n - 1); NaN below two values
  double min = 0.0, max = 0.0;
};

// Mean and deviation by Welford's update, which stays accurate when the
// spread is tiny against the mean (a 1 nF capacitor's 1e-12 F scatter).
// All NaN (or none) when no value is left.
summary summarize(std::span<const double> values);

// The p-quantile (0 <= p <= 1) by linear interpolation between order
// statistics (Hyndman and Fan's type 7, as R and NumPy do by default):
// h = (n - 1) p, then x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h])
// over the sorted values that are not NaN. NaN when none is left.
double quantile(std::span<const double> values, double p);

// Limits a part must meet; a missing one does not bound.
struct limits {
  std::optional<double> low, high;
};

// The fraction of all values inside [low, high]; a NaN fails. NaN for no values.
double yield(std::span<const double> values, const limits& bounds);

}  // namespace capfront::analysis
