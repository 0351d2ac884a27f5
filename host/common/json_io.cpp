/*
 * Writes JSON values as text and reads numbers back from them. dump_json walks a value recursively
 * and hands doubles to json_number and other plain values to the library. json_summary walks with
 * its own stack and stops once it has enough text, which makes it fit for the error message of
 * json_to_double. No state is kept between calls.
 */
#include "json_io.h"

#include "number_text.h"
#include "quoted.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace capfront {

std::string json_number(double value) {
  // NaN and the infinities go first, since to_chars would write them as bare words that are not
  // JSON.
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Inf\"" : "\"-Inf\"";
  // A bare "-0" would read back as the integer zero and lose its sign.
  if (value == 0.0 && std::signbit(value)) return "-0.0";
  // The shortest form of a double takes at most 24 characters, so the call cannot run out of room
  // and its error code needs no check. A whole number comes out bare: 3.0 as "3".
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

namespace {

// Appends to one shared string instead of joining the results of each level. It calls itself for
// each nested level, so the stack grows with the depth of the value.
void dump_into(const ordered_json& value, std::string& out) {
  switch (value.type()) {
    case ordered_json::value_t::number_float:
      out += json_number(value.get<double>());
      return;
    case ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        dump_into(item, out);
      }
      out += ']';
      return;
    }
    case ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        // Dumped as a JSON string of its own, to get the quotes and escapes.
        out += ordered_json(key).dump();
        out += ": ";
        dump_into(item, out);
      }
      out += '}';
      return;
    }
    default:
      // Integers, strings, Booleans and null. Bytes that are not valid UTF-8 become the
      // replacement character; the library's default would throw.
      out += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_json(const ordered_json& value) {
  std::string out;
  dump_into(value, out);
  return out;
}

namespace {

const char* type_words(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::boolean: return "a Boolean";
    case nlohmann::json::value_t::null: return "null";
    default: return "a number";
  }
}

// A string's text, cut before it is quoted so that a huge one costs nothing.
std::string quoted_prefix(const std::string& text, size_t limit) {
  // The cut counts bytes and may split a character, which the replace handler below turns into the
  // replacement character instead of throwing.
  const std::string cut = text.size() > limit ? text.substr(0, limit) : text;
  return nlohmann::json(cut).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string json_summary(const nlohmann::json& value, size_t limit) {
  struct level {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  // The containers entered and not yet closed, innermost last, each with the child to visit next.
  std::vector<level> open;
  std::string text;
  // The value to write next, or null when the walk is to go on in the innermost open container.
  const nlohmann::json* item = &value;
  // Ends as soon as the text is over the limit, so the work depends on the limit and not on the
  // size of the value. [1, [2]] fits and gives "an array [1, [2]]".
  while (text.size() <= limit) {
    if (item) {
      if (item->is_array() || item->is_object()) {
        text += item->is_array() ? '[' : '{';
        open.push_back({item, item->cbegin()});
      } else if (item->is_string()) {
        text += quoted_prefix(item->get_ref<const std::string&>(), limit);
      } else {
        text += item->dump();
      }
      item = nullptr;
    }
    if (open.empty()) break;
    level& top = open.back();
    if (top.next == top.container->cend()) {
      text += top.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) text += ", ";
    if (top.container->is_object()) text += quoted_prefix(top.next.key(), limit) + ": ";
    item = &*top.next;
    // Moved on before the child is entered, so that the walk resumes behind it once the child is
    // closed. The next push_back may move the levels, which is why top is fetched anew on each
    // turn.
    ++top.next;
  }
  // Only the value's text counts towards the limit; the type words and the dots come on top.
  if (text.size() > limit) text = text.substr(0, limit) + "...";
  return std::string(type_words(value)) + " " + text;
}

double json_to_double(const nlohmann::json& value, const std::string& what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return read_number(value.get_ref<const std::string&>(), what);
  throw std::invalid_argument(what + " must be a number, not " + json_summary(value));
}

}  // namespace capfront
