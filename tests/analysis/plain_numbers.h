// The number grammar the tests hand to the parsers: a plain decimal number,
// all of the text, as a tool's own (SPICE) grammar would read it.
#pragma once

#include "parsing.h"

#include <cstdlib>
#include <string>

namespace capfront::analysis::testing {

inline const number_reader plain_numbers = [](std::string_view text) -> std::optional<double> {
  std::string s(text);
  char* end = nullptr;
  double value = std::strtod(s.c_str(), &end);
  if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  return value;
};

}  // namespace capfront::analysis::testing
