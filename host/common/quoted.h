// Names and values in messages go in single quotes, so that a leading or
// trailing space shows.
#pragma once

#include <string>
#include <string_view>

namespace capfront {

inline std::string in_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

}  // namespace capfront
