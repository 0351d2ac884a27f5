// A block plug-in instance in a diagram: its ports and parameters by the
// names of its declaration file; it runs the full lifecycle through
// block_instance, and a timed parameter change goes through the block's
// mdlCheckParameters.
#pragma once

#include "block_declaration.h"
#include "diagram_node.h"
#include "message_summary.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

namespace capfront::blocks {

class plugin_node : public diagram_node {
 public:
  // Reads the block's "parameters" table by the declaration's names and
  // initialises the instance; fails at the place of what is wrong. What the
  // block prints during hits goes to `messages` under the instance's name.
  plugin_node(const toml_file& file, const std::string& name, const toml::table& table,
              std::shared_ptr<const block_plugin> plugin, block_declaration declaration, message_summary& messages);
  ~plugin_node() override;

  std::string kind() const override { return instance_->name(); }
  sample_time declared_sample_time() const override;
  std::string output_unit(int port) const override { return declaration_.outputs[size_t(port)].unit; }
  bool runs_between_instants() const override { return false; }
  int input_width(int port) const override { return instance_->input_width(port); }
  int output_width(int port) const override { return instance_->output_width(port); }
  bool feeds_through(int port) const override;
  void resolve_complexity(std::span<const bool> inputs, std::span<bool> outputs) override;
  void hit(double t) override;
  prepared_change prepare_change(const toml_file& file, std::string_view setting, const toml::node& value) override;

  const block_instance& instance() const { return *instance_; }
  const block_declaration& declaration() const { return declaration_; }

 private:
  nlohmann::json read_parameter(const toml_file& file, const parameter_declaration& p, const toml::node& value) const;

  block_declaration declaration_;
  nlohmann::json parameters_;  // the values in force, as the parameter reader takes them
  std::unique_ptr<block_instance> instance_;
  std::string place_;  // of the block's table, for errors found when its ports resolve
  // The block reads its driver's signals and writes the node's outputs in
  // place; only element 0 of a port wider than 1 is copied at each hit.
  std::vector<std::pair<size_t, signal_value*>> copied_inputs_;
  std::vector<std::pair<size_t, const signal_value*>> copied_outputs_;
  message_summary* messages_;
};

}  // namespace capfront::blocks
