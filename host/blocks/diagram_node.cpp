/*
 * Shared plumbing of the diagram's blocks: port names and the value slots behind them, with
 * defaults a block may override. A port's position in its name list is also its index into the
 * slots, so both are always sized together.
 */
#include "diagram_node.h"

#include <algorithm>

namespace capfront::blocks {
namespace {

int index_in(const std::vector<std::string>& names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : int(it - names.begin());
}

}  // namespace

// The slots are sized before the name lists are moved from, because inputs_ and outputs_ are
// declared first in the class.
diagram_node::diagram_node(std::string name, std::vector<std::string> inputs, std::vector<std::string> outputs)
    : inputs_(inputs.size(), nullptr),
      outputs_(outputs.size()),
      name_(std::move(name)),
      input_names_(std::move(inputs)),
      output_names_(std::move(outputs)) {}

// Drops every connection and may move the outputs, so it must come before connect() and before
// output() pointers are handed out.
void diagram_node::set_ports(std::vector<std::string> inputs, std::vector<std::string> outputs) {
  inputs_.assign(inputs.size(), nullptr);
  outputs_.assign(outputs.size(), signal_value{});
  input_names_ = std::move(inputs);
  output_names_ = std::move(outputs);
}

std::string diagram_node::label() const { return "'" + name_ + "' (" + kind() + ")"; }

int diagram_node::input_index(std::string_view port) const { return index_in(input_names_, port); }
int diagram_node::output_index(std::string_view port) const { return index_in(output_names_, port); }

void diagram_node::resolve_complexity(std::span<const bool>, std::span<bool> outputs) {
  std::fill(outputs.begin(), outputs.end(), false);
}

std::vector<std::string> numbered(std::string_view stem, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(std::string(stem) + std::to_string(i));
  return names;
}

}  // namespace capfront::blocks
