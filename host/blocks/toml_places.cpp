#include "toml_places.h"

#include "model_parameters.h"

#include <fmt/format.h>

#include <algorithm>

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

}  // namespace

toml_file::toml_file(std::filesystem::path file) : path_(std::move(file)) {
  try {
    root_ = std::make_shared<toml::table>(toml::parse_file(path_.string()));
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    throw file_error(fmt::format("{}:{}:{}: {}", path_.string(), b.line, b.column, e.description()));
  }
}

std::string toml_file::place(const toml::node& node) const {
  const auto& b = node.source().begin;
  if (b.line == 0) return path_.string();
  return fmt::format("{}:{}:{}", path_.string(), b.line, b.column);
}

void toml_file::fail(const toml::node& node, std::string_view message) const {
  throw file_error(fmt::format("{}: {}", place(node), message));
}

void toml_file::fail(std::string_view message) const { throw file_error(fmt::format("{}: {}", path_.string(), message)); }

std::optional<std::string> toml_file::string(const toml::table& t, std::string_view key) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) fail(*n, fmt::format("'{}' must be a string, not {}", key, type_name(*n)));
  return n->as_string()->get();
}

toml_file toml_file::with_parameters(std::shared_ptr<const std::map<std::string, double>> values) const {
  toml_file f = *this;
  f.parameters_ = std::move(values);
  return f;
}

double toml_file::to_number(const toml::node& node, std::string_view what) const {
  if (const auto* i = node.as_integer()) return double(i->get());
  if (const auto* f = node.as_floating_point()) return f->get();
  if (parameter_use(node)) {
    static const std::map<std::string, double> none;
    return evaluate_use(*this, node, parameters_ ? *parameters_ : none);
  }
  fail(node, fmt::format("{} must be a number, not {}", what, type_name(node)));
}

std::vector<double> toml_file::to_numbers(const toml::node& node, std::string_view what) const {
  const auto* a = node.as_array();
  if (!a) return {to_number(node, what)};
  std::vector<double> out;
  for (const auto& e : *a) out.push_back(to_number(e, fmt::format("an element of {}", what)));
  return out;
}

std::optional<double> toml_file::number(const toml::table& t, std::string_view key) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  return to_number(*n, fmt::format("'{}'", key));
}

std::optional<bool> toml_file::boolean(const toml::table& t, std::string_view key) const {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) fail(*n, fmt::format("'{}' must be true or false, not {}", key, type_name(*n)));
  return n->as_boolean()->get();
}

std::string toml_file::required_string(const toml::table& t, std::string_view key) const {
  auto s = string(t, key);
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
    fail(value, fmt::format("{} has no '{}'; it takes {}", what, key.str(), fmt::join(known, ", ")));
  }
}

}  // namespace capfront::blocks
