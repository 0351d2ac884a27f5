// The SPICE number grammar, shared by netlist values and the numbers inside
// {expressions}.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace capfront::circuit {

// The SPICE number at the start of `text` (mantissa, exponent, scale factor,
// trailing letters), with the count of characters it takes. Nothing when
// `text` does not start with one, or its value is out of a double's range.
struct scanned_number {
  double value;
  std::size_t length;
};
std::optional<scanned_number> scan_spice_number(std::string_view text);

// What follows the mantissa and exponent of a SPICE number: its scale factor
// and unit as written ("mH" of "1mH", "k" of "4.7k", "" of "1e-3").
std::string_view spice_number_suffix(std::string_view text);

}  // namespace capfront::circuit
