/*
 * Turns text into a double or a 32-bit integer and throws std::invalid_argument for everything
 * else. read_number takes the three special words first, then has is_decimal walk the whole text
 * before strtod converts it, because strtod alone would also take leading blanks, hexadecimal and
 * trailing text. read_int32 converts first and then checks that from_chars used every character.
 */
#include "number_text.h"

#include "quoted.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace capfront {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves past the digits at the front of `text`; says whether there were any.
bool skip_digits(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  text.remove_prefix(n);
  return n > 0;
}

bool is_decimal(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  bool digits = skip_digits(text);
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    // The call stands left of || so that it runs even after digits before the point; otherwise
    // "1.5" would leave "5" unread and be refused. "5." and ".5" pass, "." does not.
    digits = skip_digits(text) || digits;
  }
  if (!digits) return false;
  if (text.starts_with('e') || text.starts_with('E')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
    if (!skip_digits(text)) return false;
  }
  return text.empty();
}

std::invalid_argument not_a_number(std::string_view text, const std::string& what, std::string_view expected) {
  return std::invalid_argument(what + ": " + quoted_prefix(text) + " is not " + std::string(expected));
}

}  // namespace

double read_number(std::string_view text, const std::string& what) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  if (!is_decimal(text)) throw not_a_number(text, what, "a number (a decimal number, NaN, Inf or -Inf)");
  // strtod rounds to nearest, subnormals and underflow to zero included;
  // the text is checked above, so it reads all of it.
  const std::string digits(text);
  errno = 0;
  const double value = std::strtod(digits.c_str(), nullptr);
  // ERANGE can also mean underflow, so the infinity test picks out overflow: "1e400" throws,
  // "1e-400" is kept as zero.
  if (errno == ERANGE && std::isinf(value))
    throw std::invalid_argument(what + ": " + quoted_prefix(text) + " is out of the range of a double");
  return value;
}

std::int32_t read_int32(std::string_view text, const std::string& what) {
  std::string_view digits = text;
  if (digits.starts_with('-')) digits.remove_prefix(1);
  std::int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  // "-" has no digit after its sign, "12x" stops before the end and "2147483648" sets error; all
  // three get the same message.
  if (digits.empty() || !is_digit(digits.front()) || error != std::errc{} || last != end)
    throw not_a_number(text, what, "a 32-bit integer");
  return value;
}

}  // namespace capfront
