#include "json_io.h"

#include "number_text.h"
#include "quoted.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace capfront {

std::string json_number(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Inf\"" : "\"-Inf\"";
  // A bare "-0" would read back as the integer zero and lose its sign.
  if (value == 0.0 && std::signbit(value)) return "-0.0";
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

namespace {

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
        out += ordered_json(key).dump();
        out += ": ";
        dump_into(item, out);
      }
      out += '}';
      return;
    }
    default:
      out += value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_json(const ordered_json& value) {
  std::string out;
  dump_into(value, out);
  return out;
}

std::string json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::array: return fmt::format("an array of {} elements", value.size());
    case nlohmann::json::value_t::object: return fmt::format("an object of {} members", value.size());
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      constexpr std::size_t shown = 40;
      return "the string " + in_quotes(text.size() <= shown ? text : text.substr(0, shown) + "...");
    }
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::null: return "null";
    default: return value.dump();
  }
}

double json_to_double(const nlohmann::json& value, const std::string& what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return read_number(value.get_ref<const std::string&>(), what);
  throw std::invalid_argument(what + " must be a number, not " + json_kind(value));
}

}  // namespace capfront
