// Names and keywords of the netlist, the model file and the outputs compare
// in any case, by the ASCII letters alone: a byte outside A-Z stays as it
// is, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace capfront {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether a and b are the same letters in any case.
constexpr bool same_in_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
  return true;
}

}  // namespace capfront
