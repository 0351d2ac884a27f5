/*
 * Reads a SPICE number from the front of a text in one pass: sign, digits, exponent, scale factor,
 * then any letters as a unit. The scan gathers the mantissa's characters and one combined decimal
 * exponent, builds a plain decimal from them and converts that once; only mil needs a
 * multiplication afterwards. The strict parser is this scan plus a check that nothing is left
 * over, while the suffix reader walks the text on its own and does not judge whether the number is
 * valid.
 */
#include "netlist.h"
#include "spice_number.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace capfront::circuit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only `text` is folded, so `prefix` must be in lower case already.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t j = 0; j < prefix.size(); ++j)
    if (lower(text[j]) != prefix[j]) return false;
  return true;
}

struct scale_factor {
  std::string_view letters;
  // Power of ten added to the written exponent; 0 for mil, whose 25.4e-6 is no power of ten and is
  // multiplied in at the end.
  int decimal_exponent;
};
// "meg" before "m" (milli), and "mil" before both.
constexpr scale_factor scale_factors[] = {{"mil", 0}, {"meg", 6}, {"t", 12}, {"g", 9}, {"k", 3},
                                          {"m", -3},  {"u", -6},  {"n", -9}, {"p", -12}, {"f", -15}};

}  // namespace

std::optional<scanned_number> scan_spice_number(std::string_view text) {
  std::size_t j = 0;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  const std::size_t digits_start = j;
  while (j < text.size() && is_digit(text[j])) ++j;
  bool any_digit = j > digits_start;
  if (j < text.size() && text[j] == '.') {
    ++j;
    const std::size_t fraction_start = j;
    while (j < text.size() && is_digit(text[j])) ++j;
    any_digit = any_digit || j > fraction_start;
  }
  if (!any_digit) return std::nullopt;
  std::size_t mantissa_end = j;
  long exponent = 0;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k >= text.size() || !is_digit(text[k])) return std::nullopt;  // "1e", "1e+": no exponent digits
    // from_chars takes a leading '-' but not a '+', so a '+' is stepped over first.
    auto [end, error] = std::from_chars(text.data() + (text[j + 1] == '+' ? j + 2 : j + 1), text.data() + text.size(),
                                        exponent);
    if (error != std::errc{}) return std::nullopt;
    j = static_cast<std::size_t>(end - text.data());
  }

  // The scale factor joins the exponent, so that "10n" reads as the double
  // nearest to 1e-8 rather than 10 times the double nearest to 1e-9.
  bool mil = false;
  const std::string_view rest = text.substr(j);
  for (const auto& factor : scale_factors)
    if (starts_with_nocase(rest, factor.letters)) {
      mil = factor.letters == "mil";
      exponent += factor.decimal_exponent;
      j += factor.letters.size();
      break;
    }
  while (j < text.size() && is_letter(text[j])) ++j;  // units: "10nF", "1kHz"

  // The same rule of from_chars drops a leading '+' here: "+4.7k" becomes "4.7" and then "4.7e3".
  std::string decimal(text.substr(text[0] == '+' ? 1 : 0, mantissa_end - (text[0] == '+' ? 1 : 0)));
  if (exponent != 0) {
    decimal += 'e';
    decimal += std::to_string(exponent);
  }
  double value = 0.0;
  auto [end, error] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
  if (end != decimal.data() + decimal.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too small reads as zero (of its sign); too large is no number.
    if (exponent > 0) return std::nullopt;
    value = decimal[0] == '-' ? -0.0 : 0.0;
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  if (mil) value *= 25.4e-6;
  if (!std::isfinite(value)) return std::nullopt;
  return scanned_number{value, j};
}

// Unlike the scan, an 'e' with no digits after it stays in the suffix instead of being refused:
// "1e" gives "e".
std::string_view spice_number_suffix(std::string_view text) {
  std::size_t j = 0;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  while (j < text.size() && (is_digit(text[j]) || text[j] == '.')) ++j;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && is_digit(text[k])) {
      j = k;
      while (j < text.size() && is_digit(text[j])) ++j;
    }
  }
  return text.substr(j);
}

std::optional<double> parse_spice_number(std::string_view text) {
  const auto number = scan_spice_number(text);
  // "10nF" scans to length 4 and passes; "10n5" stops at 3 of its 4 characters and is refused.
  if (!number || number->length != text.size()) return std::nullopt;
  return number->value;
}

}  // namespace capfront::circuit
