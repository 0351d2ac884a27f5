// Names and values in messages go in single quotes, so that a leading or
// trailing space shows.
#pragma once

#include <cstddef>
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

// A control character or DEL: what a terminal may act on instead of showing.
// Bytes from 0x80 (UTF-8) count as printable.
inline bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The offset of the first control character other than a tab, or npos:
// names and lines of our files are printable text.
inline std::size_t first_control(std::string_view text) {
  for (std::size_t k = 0; k < text.size(); ++k)
    if (is_control(text[k]) && text[k] != '\t') return k;
  return std::string_view::npos;
}

// What a message may quote of text it could not read: at most `shown`
// bytes, each control character written as \xNN, followed by "..." when
// cut. A file that is not what it should be (a password file, a
// NUL-separated environment, megabytes on one line) shows no more than
// that, and nothing in it reaches the terminal raw.
inline std::string escaped_prefix(std::string_view text, std::size_t shown = 40) {
  constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char c : text.substr(0, shown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(c)) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  if (text.size() > shown) out += "...";
  return out;
}

// The same in single quotes, "..." after the closing quote: 'abc'...
inline std::string quoted_prefix(std::string_view text, std::size_t shown = 40) {
  const bool cut = text.size() > shown;
  return in_quotes(escaped_prefix(text.substr(0, shown), shown)) + (cut ? "..." : "");
}

}  // namespace capfront
