// Reading the block host's TOML files: places in a file as "file:line:column"
// for messages, and typed look-ups that name the place of a wrong value.
#pragma once

#include <toml++/toml.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::blocks {

// A model or declaration file that cannot be used as written; the message
// starts with the file, line and column at fault.
struct file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Why `file` is no file to read a model from ("there is no such file", "is a
// directory, not a model file", ...), or empty when it is a regular file.
std::string not_a_model_file(const std::filesystem::path& file);

class toml_file {
 public:
  // Parses the file; a syntax error is a file_error at its place.
  explicit toml_file(std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }
  const toml::table& root() const { return *root_; }
  // For a sweep or Monte Carlo run that sets its own values in a copy.
  // Copies share the parsed tree, places and all, until one is changed:
  // then it takes a tree of its own (without the places; toml++ copies no
  // source regions).
  toml::table& root() {
    if (root_.use_count() > 1) root_ = std::make_shared<toml::table>(*root_);
    return *root_;
  }

  // The same file whose numbers may be uses of the model's parameters
  // ({ expr = "2 * kp" }), which to_number evaluates with `values`.
  toml_file with_parameters(std::shared_ptr<const std::map<std::string, double>> values) const;

  // "file:line:column" of a node (just "file" for a node without a place).
  std::string place(const toml::node& node) const;
  [[noreturn]] void fail(const toml::node& node, std::string_view message) const;
  [[noreturn]] void fail(std::string_view message) const;  // the file as a whole

  // A value of the table's key: absent gives nullopt, another type fails;
  // a number must be finite.
  std::optional<std::string> string(const toml::table& t, std::string_view key) const;
  std::optional<double> number(const toml::table& t, std::string_view key) const;
  std::optional<bool> boolean(const toml::table& t, std::string_view key) const;
  // The same, where the key must be present.
  std::string required_string(const toml::table& t, std::string_view key) const;
  double required_number(const toml::table& t, std::string_view key) const;
  // An array of finite numbers (a lone number is one), or fails at the node.
  std::vector<double> to_numbers(const toml::node& node, std::string_view what) const;
  // A number (integer or floating, or a use of the model's parameters) as a
  // double, or fails at the node. TOML writes nan and inf: the settings of
  // the host's own blocks and of the model refuse them (to_finite_number,
  // number, to_numbers), while a plug-in's dialog parameters take them as
  // given and leave the check to the block.
  double to_number(const toml::node& node, std::string_view what) const;
  double to_finite_number(const toml::node& node, std::string_view what) const;
  // Keys of `t` that `known` does not list are an error naming them.
  void only_keys(const toml::table& t, std::initializer_list<std::string_view> known, std::string_view what) const;
  void only_keys(const toml::table& t, std::span<const std::string_view> known, std::string_view what) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<toml::table> root_;
  std::shared_ptr<const std::map<std::string, double>> parameters_;
};

}  // namespace capfront::blocks
