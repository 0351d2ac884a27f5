/*
 * Reduces a column of run results to a mean and spread, to one order statistic, or to the share
 * that meets its limits. No state is kept between calls. With no usable value each function
 * answers with NaN, so a caller has to expect one.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace capfront::analysis {

summary summarize(std::span<const double> values) {
  summary s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double mean = 0.0, squares = 0.0;  // squares: the sum of squared deviations from the running mean
  for (double v : values) {
    if (std::isnan(v)) {
      ++s.missing;
      continue;
    }
    ++s.count;
    double delta = v - mean;
    // The mean moves between the two uses of v - mean, and the update needs both. For 1 then 3:
    // delta is 2, the mean becomes 2, and squares grows by 2 * 1 = 2.
    mean += delta / static_cast<double>(s.count);
    squares += delta * (v - mean);
    s.min = s.count == 1 ? v : std::min(s.min, v);
    s.max = s.count == 1 ? v : std::max(s.max, v);
  }
  if (s.count == 0) {
    s.mean = s.deviation = s.min = s.max = nan;
    return s;
  }
  s.mean = mean;
  s.deviation = s.count > 1 ? std::sqrt(squares / static_cast<double>(s.count - 1)) : nan;
  return s;
}

double quantile(std::span<const double> values, double p) {
  std::vector<double> sorted;
  for (double v : values)
    if (!std::isnan(v)) sorted.push_back(v);
  // Written as a negated range test so that a NaN p is refused too.
  if (sorted.empty() || !(p >= 0.0 && p <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
  std::sort(sorted.begin(), sorted.end());
  double h = static_cast<double>(sorted.size() - 1) * p;
  auto below = static_cast<std::size_t>(std::floor(h));
  // The last value has no right neighbour: p = 1 lands here, and so does a single value.
  // Otherwise, four values at p = 0.5 give h = 1.5, halfway between the second and third.
  if (below + 1 >= sorted.size()) return sorted.back();
  return sorted[below] + (h - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

double yield(std::span<const double> values, const limits& bounds) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::size_t good = std::count_if(values.begin(), values.end(), [&](double v) {
    return !std::isnan(v) && (!bounds.low || v >= *bounds.low) && (!bounds.high || v <= *bounds.high);
  });
  return static_cast<double>(good) / static_cast<double>(values.size());
}

}  // namespace capfront::analysis
