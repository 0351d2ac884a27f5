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

// The offset of the first byte that does not begin a well-formed UTF-8
// character (a stray continuation byte, a sequence cut short, an overlong
// form, a surrogate, a code point past U+10FFFF), or npos. Names reach
// pages and JSON, which hold Unicode text only.
inline std::size_t first_invalid_utf8(std::string_view text) {
  std::size_t k = 0;
  while (k < text.size()) {
    const auto byte = static_cast<unsigned char>(text[k]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xc2 && byte <= 0xdf ? 2 : byte >= 0xe0 && byte <= 0xef ? 3
                               : byte >= 0xf0 && byte <= 0xf4                  ? 4
                                                                               : 0;
    if (length == 0 || k + length > text.size()) return k;
    for (std::size_t j = 1; j < length; ++j)
      if ((static_cast<unsigned char>(text[k + j]) & 0xc0) != 0x80) return k;
    const auto second = static_cast<unsigned char>(text[k + 1 < text.size() ? k + 1 : k]);
    if ((byte == 0xe0 && second < 0xa0) || (byte == 0xed && second > 0x9f) || (byte == 0xf0 && second < 0x90) ||
        (byte == 0xf4 && second > 0x8f))
      return k;  // overlong, a surrogate, or past U+10FFFF
    k += length;
  }
  return std::string_view::npos;
}

// Why `name` cannot be a name, or empty when it is UTF-8 text: "'ab\xb5'
// is not UTF-8 text (byte 0xb5 at its character 3)".
inline std::string not_utf8(std::string_view name) {
  const auto at = first_invalid_utf8(name);
  if (at == std::string_view::npos) return {};
  constexpr char hex[] = "0123456789abcdef";
  std::string shown;
  for (const char c : name.substr(0, 40)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 0xf];
    } else {
      shown += c;
    }
  }
  const auto byte = static_cast<unsigned char>(name[at]);
  return in_quotes(shown) + (name.size() > 40 ? "..." : "") + " is not UTF-8 text (byte 0x" + hex[byte >> 4] +
         hex[byte & 0xf] + " at byte " + std::to_string(at + 1) + " of the name)";
}

}  // namespace capfront
