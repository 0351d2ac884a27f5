/*
 * Rows enter the columns one at a time, and a full bunch goes to the attached streams through
 * row_appended() and pass_rows(), which then keeps or drops them.
 */
#include "signal_table.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace capfront::output {

void signal_table::add_row(double x_value, std::span<const std::complex<double>> values) {
  // Checked before x grows, so a refused row leaves all columns equally long.
  if (values.size() != signals.size())
    throw std::invalid_argument("a row of '" + title + "' needs " + std::to_string(signals.size()) +
                                " values, one per signal, not " + std::to_string(values.size()));
  x.push_back(x_value);
  for (std::size_t k = 0; k < signals.size(); ++k) {
    signals[k].re.push_back(values[k].real());
    if (signals[k].complex) signals[k].im.push_back(values[k].imag());
  }
  row_appended();
}

void signal_table::pass_rows() {
  if (rows_passed < x.size())
    for (row_stream* s : streams) s->take(*this, rows_passed);
  rows_passed = x.size();
  if (keep_rows) return;
  // With bunches of 4096, 10000 rows leave 8192 here and 1808 held for the owner's last
  // pass_rows().
  rows_before += x.size();
  rows_passed = 0;
  x.clear();
  for (auto& s : signals) {
    s.re.clear();
    s.im.clear();
  }
}

std::size_t signal_table::rows_to_hold(std::size_t wanted) const {
  return streams.empty() || keep_rows ? wanted : std::min(wanted, bunch);
}

}  // namespace capfront::output
