// What the text parsers of this library share: a result that is either the
// parsed value or a message saying what is wrong, and the caller's reader for
// numbers (each tool has its own number grammar, SPICE's "10k" among them).
#pragma once

#include "ascii_case.h"
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace capfront::analysis {

// A number as the caller's grammar reads it, or nothing when the text is no number.
using number_reader = std::function<std::optional<double>(std::string_view)>;

// Keywords and signal names compare in any case.
inline std::string lower(std::string_view text) { return lower_case(text); }

template <class T>
struct parsed {
  std::optional<T> value;  // set when the text was understood
  std::string error;       // otherwise, what is wrong with it
  explicit operator bool() const { return value.has_value(); }
};

template <class T>
parsed<T> parse_error(std::string message) {
  return {std::nullopt, std::move(message)};
}

}  // namespace capfront::analysis
