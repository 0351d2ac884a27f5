/*
 * Reads a TOML model file and hands out its values, so that a refusal names the file and, where
 * known, the line and column. The constructor checks the path, parses, and scans the whole tree
 * once for control characters. The getters give nullopt for an absent key and fail on a value of
 * the wrong kind; the required_ ones fail on absence too. Numbers pass through to_number, which
 * also evaluates parameter uses against the values set by with_parameters. Both fail functions
 * shorten long quotes and throw file_error, and code after them relies on their not returning.
 */
#include "toml_places.h"

#include "model_parameters.h"
#include "quoted.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace capfront::blocks {
namespace {

std::string type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer:
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true/false";
    default: return "a date or time";
  }
}

// Names and strings are printable text: an escape sequence written as
// "\u001b" would otherwise reach the terminal in a message.
void check_printable(const toml_file& f, const toml::node& node) {
  const auto refuse = [&](std::string_view text, const char* what) {
    if (first_control(text) != std::string_view::npos)
      f.fail(node, fmt::format("{} {} holds a control character; names and strings are printable text", what,
                               quoted_prefix(text)));
  };
  if (const auto* s = node.as_string()) refuse(s->get(), "the string");
  if (const auto* t = node.as_table())
    for (const auto& [key, value] : *t) {
      // fail needs a node for the place, so a bad key is reported where its value stands.
      if (first_control(key.str()) != std::string_view::npos)
        f.fail(value, fmt::format("the key {} holds a control character; names and strings are printable text",
                                  quoted_prefix(key.str())));
      check_printable(f, value);
    }
  if (const auto* a = node.as_array())
    for (const auto& e : *a) check_printable(f, e);
}

// Messages quote what the file says in single quotes; a quoted value longer
// than a path (a 400 KB type name, a connection line of a megabyte) is cut
// to a prefix, whichever message quotes it.
std::string with_short_quotes(std::string_view message) {
  constexpr size_t longest = 200;  // room for a path
  std::string out;
  // Quotes are paired from left to right. In "no 'x' here" open is 3 and close 5, so x is the
  // quoted part and the scan goes on at 6.
  for (size_t at = 0; at < message.size();) {
    const auto open = message.find('\'', at);
    const auto close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    // No pair is left: the rest is copied as it stands, a lone quote included.
    if (close == std::string_view::npos) {
      out += message.substr(at);
      break;
    }
    out += message.substr(at, open - at);
    const auto quoted = message.substr(open + 1, close - open - 1);
    out += quoted.size() > longest ? quoted_prefix(quoted, longest) : in_quotes(quoted);
    at = close + 1;
  }
  return out;
}

}  // namespace

// Why `file` is no file to read a model from, or empty when it is one: a
// directory reads as an empty table, and a device as whatever it gives.
std::string not_a_model_file(const std::filesystem::path& file) {
  std::error_code error;
  // status follows symbolic links, so a link to a regular file is accepted; with the error_code it
  // reports a failure instead of throwing.
  switch (std::filesystem::status(file, error).type()) {
    case std::filesystem::file_type::regular: return {};
    case std::filesystem::file_type::not_found: return "there is no such file";
    case std::filesystem::file_type::directory: return "is a directory, not a model file";
    default: return error ? "cannot be read: " + error.message()
                          : "is not a regular file (a device, a FIFO or a socket); a model is a file";
  }
}

toml_file::toml_file(std::filesystem::path file) : path_(std::move(file)) {
  if (const auto why = not_a_model_file(path_); !why.empty()) throw file_error(fmt::format("{}: {}", path_.string(), why));
  try {
    // Shared, so the copies that with_parameters makes use the same tree, and nodes taken from one
    // are valid for the other.
    root_ = std::make_shared<toml::table>(toml::parse_file(path_.string()));
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    throw file_error(fmt::format("{}:{}:{}: {}", path_.string(), b.line, b.column, e.description()));
  }
  check_printable(*this, *root_);
}

std::string toml_file::place(const toml::node& node) const {
  const auto& b = node.source().begin;
  if (b.line == 0) return path_.string();
  return fmt::format("{}:{}:{}", path_.string(), b.line, b.column);
}

void toml_file::fail(const toml::node& node, std::string_view message) const {
  throw file_error(fmt::format("{}: {}", place(node), with_short_quotes(message)));
}

void toml_file::fail(std::string_view message) const {
  throw file_error(fmt::format("{}: {}", path_.string(), with_short_quotes(message)));
}

std::optional<std::string> toml_file::string(const toml::table& t, std::string_view key) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) fail(*n, fmt::format("'{}' must be a string, not {}", key, type_name(*n)));
  return n->as_string()->get();
}

toml_file toml_file::with_parameters(std::shared_ptr<const std::map<std::string, double>> values) const {
  // The copy is cheap, as the tree is shared. The new values replace the earlier ones and are not
  // merged with them; this object keeps its own.
  toml_file f = *this;
  f.parameters_ = std::move(values);
  return f;
}

double toml_file::to_number(const toml::node& node, std::string_view what) const {
  // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
  if (const auto* i = node.as_integer()) return double(i->get());
  if (const auto* f = node.as_floating_point()) return f->get();
  if (parameter_use(node)) {
    // Without parameter values the use is evaluated against an empty map.
    static const std::map<std::string, double> none;
    return evaluate_use(*this, node, parameters_ ? *parameters_ : none);
  }
  fail(node, fmt::format("{} must be a number, not {}", what, type_name(node)));
}

double toml_file::to_finite_number(const toml::node& node, std::string_view what) const {
  const double v = to_number(node, what);
  // TOML itself allows inf and nan, and a parameter use is computed, so the check comes after the
  // conversion.
  if (!std::isfinite(v)) fail(node, fmt::format("{} must be a finite number, not {}", what, v));
  return v;
}

std::vector<double> toml_file::to_numbers(const toml::node& node, std::string_view what) const {
  const auto* a = node.as_array();
  // A single number counts as a list of one: 3 gives {3}. An empty array gives an empty list,
  // which the caller must expect.
  if (!a) return {to_finite_number(node, what)};
  std::vector<double> out;
  for (const auto& e : *a) out.push_back(to_finite_number(e, fmt::format("an element of {}", what)));
  return out;
}

std::optional<double> toml_file::number(const toml::table& t, std::string_view key) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  return to_finite_number(*n, fmt::format("'{}'", key));
}

std::optional<bool> toml_file::boolean(const toml::table& t, std::string_view key) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) fail(*n, fmt::format("'{}' must be true or false, not {}", key, type_name(*n)));
  return n->as_boolean()->get();
}

std::string toml_file::required_string(const toml::table& t, std::string_view key) const {
  auto s = string(t, key);
  // This tests for presence, not content: an empty string is returned as given.
  if (!s) fail(t, fmt::format("'{}' is missing", key));
  return *s;
}

double toml_file::required_number(const toml::table& t, std::string_view key) const {
  auto v = number(t, key);
  if (!v) fail(t, fmt::format("'{}' is missing", key));
  return *v;
}

void toml_file::only_keys(const toml::table& t, std::initializer_list<std::string_view> known,
                          std::string_view what) const {
  only_keys(t, std::span<const std::string_view>(known.begin(), known.size()), what);
}

void toml_file::only_keys(const toml::table& t, std::span<const std::string_view> known, std::string_view what) const {
  for (const auto& [key, value] : t) {
    if (std::find(known.begin(), known.end(), key.str()) != known.end()) continue;
    // Stops at the first unknown key. For a step with 'tme' the message reads: a step source has
    // no 'tme'; it takes type, sample_time, time, before, after.
    fail(value, fmt::format("{} has no '{}'; it takes {}", what, key.str(), fmt::join(known, ", ")));
  }
}

}  // namespace capfront::blocks
