/*
 * Estimates the table of logged signals from the model's log list and the rates in its schedule.
 */
#include "logged_size.h"

#include <cmath>
#include <vector>

namespace capfront::sfun {

logged_size logged_size_of(const blocks::model& m, const blocks::block_schedule& s) {
  if (m.logged.empty()) return {};
  std::vector<char> logged_rate(s.rates.size(), 0);
  logged_size size{1.0, 1};  // the first row; time
  for (const auto& l : m.logged) {
    const auto node = std::size_t(l.source.node);
    size.values += s.output_complex[node][std::size_t(l.source.port)] ? 2 : 1;
    if (const int r = s.rate_of[node]; r >= 0) logged_rate[std::size_t(r)] = 1;
  }
  // Each rate counts once, however many signals share it. Stop time 1, period 0.25 and offset 0
  // add 5 rows.
  for (std::size_t r = 0; r < s.rates.size(); ++r)
    if (logged_rate[r]) size.rows += std::floor((m.stop_time - s.rates[r].offset) / s.rates[r].period) + 1.0;
  size.rows = std::ceil(size.rows / double(m.decimation));
  return size;
}

}  // namespace capfront::sfun
