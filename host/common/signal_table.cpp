#include "signal_table.h"

#include <stdexcept>
#include <string>

namespace capfront::output {

void signal_table::add_row(double x_value, std::span<const std::complex<double>> values) {
  if (values.size() != signals.size())
    throw std::invalid_argument("a row of '" + title + "' needs " + std::to_string(signals.size()) +
                                " values, one per signal, not " + std::to_string(values.size()));
  x.push_back(x_value);
  for (std::size_t k = 0; k < signals.size(); ++k) {
    signals[k].re.push_back(values[k].real());
    if (signals[k].complex) signals[k].im.push_back(values[k].imag());
  }
}

}  // namespace capfront::output
