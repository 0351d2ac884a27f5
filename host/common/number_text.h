// The one way numbers are written on the tools' command lines and in the
// strings of their JSON input: a decimal number, or exactly NaN, Inf, -Inf.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace capfront {

// A decimal number is an optional minus sign, digits with an optional
// decimal point and fraction (or a point and a fraction alone), and an
// optional exponent ("e" or "E", an optional sign, digits); nothing before
// or after it. It reads as the nearest double: a value below the smallest
// subnormal reads as zero of its sign, one beyond the largest double is an
// error. Throws std::invalid_argument "WHAT: 'TEXT' is not a number ..." or
// "... is out of the range of a double".
double read_number(std::string_view text, const std::string& what);

// A 32-bit integer in decimal: an optional minus sign and digits. Throws
// std::invalid_argument naming `what`.
std::int32_t read_int32(std::string_view text, const std::string& what);

}  // namespace capfront
