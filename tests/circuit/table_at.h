// A column of a result table by name, and at any time linearly between its
// rows: how a peer's rows are compared with ours.
#pragma once

#include "signal_table.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace capfront::testing {

inline double value_at(const capfront::output::signal_table& t, const capfront::output::signal& s, double time) {
  const auto upper = std::upper_bound(t.x.begin(), t.x.end(), time);
  if (upper == t.x.begin()) return s.re.front();
  if (upper == t.x.end()) return s.re.back();
  const std::size_t k = static_cast<std::size_t>(upper - t.x.begin());
  return s.re[k - 1] + (s.re[k] - s.re[k - 1]) * (time - t.x[k - 1]) / (t.x[k] - t.x[k - 1]);
}

inline const capfront::output::signal& column(const capfront::output::signal_table& t, const std::string& name) {
  for (const auto& s : t.signals)
    if (s.name == name) return s;
  throw std::runtime_error("no column " + name);
}

}  // namespace capfront::testing
