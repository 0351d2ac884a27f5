// The tools' number grammar and the SPICE number grammar on any text. What
// either reads, written back as the shortest text of its double, reads again
// to the same double; where both grammars read a text, they agree.
#include "fuzz_support.h"
#include "netlist.h"
#include "number_text.h"
#include "spice_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using capfront::fuzz::property_failed;

// Compares bit patterns, so 0.0 and -0.0 count as different, while a NaN matches any other NaN
// whatever its payload bits.
bool same(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

// NaN and the infinities are spelled here because std::to_chars would write them as "nan" and
// "inf"; for the rest it gives the fewest digits that still identify the double.
std::string shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  // The longest such text, for example -2.2250738585072014e-308, has 24 characters, so to_chars
  // cannot run out of room.
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// Only std::invalid_argument counts as a refusal; any other exception leaves the target and ends
// the run.
std::optional<double> tool_number(std::string_view text) {
  try {
    return capfront::read_number(text, "x");
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

void check_tool_grammar(std::string_view text, std::optional<double> value) {
  if (!value) return;
  const auto again = tool_number(shortest(*value));
  if (!again || !same(*again, *value))
    property_failed("'" + std::string(text) + "' reads as " + shortest(*value) + ", which does not read back");
}

void check_int32(std::string_view text) {
  try {
    const auto value = capfront::read_int32(text, "x");
    if (capfront::read_int32(std::to_string(value), "x") != value)
      property_failed("'" + std::string(text) + "' does not read back as an integer");
  } catch (const std::invalid_argument&) {
  }
}

void check_spice_grammar(std::string_view text, std::optional<double> tool_value) {
  using namespace capfront::circuit;
  const auto scanned = scan_spice_number(text);
  // A scan may stop before the end of the text, but it must take at least one character, stay
  // within the text and give a finite value.
  if (scanned && (scanned->length == 0 || scanned->length > text.size() || !std::isfinite(scanned->value)))
    property_failed("'" + std::string(text) + "' scans as a number of " + std::to_string(scanned->length) + " characters");
  const auto value = parse_spice_number(text);
  if (!value) return;
  // Whatever parses must also scan to the same bits. The reverse is not asked: a text that scans
  // but does not parse has already returned above.
  if (!scanned || !same(scanned->value, *value)) property_failed("'" + std::string(text) + "' parses but scans otherwise");
  const auto again = parse_spice_number(shortest(*value));
  if (!again || !same(*again, *value))
    property_failed("SPICE '" + std::string(text) + "' reads as " + shortest(*value) + ", which does not read back");
  // A text that the tools' grammar refused arrives without a value and is not compared.
  if (tool_value && !same(*tool_value, *value))
    property_failed("'" + std::string(text) + "' reads as " + shortest(*tool_value) + " on the command line and as " +
                    shortest(*value) + " in a netlist");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tool_number(text);
  check_tool_grammar(text, value);
  check_int32(text);
  check_spice_grammar(text, value);
  return 0;
}
