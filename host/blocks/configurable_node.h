// A source or built-in block: its numeric settings are named, so that a
// timed change can reach them, and its sample time is the "sample_time" key
// of its table (a period, or [period, offset]), by default its own kind's.
#pragma once

#include "diagram_node.h"

#include <utility>

namespace capfront::blocks {

class configurable_node : public diagram_node {
 public:
  configurable_node(std::string name, std::vector<std::string> inputs, std::vector<std::string> outputs,
                    std::string kind, sample_time time)
      : diagram_node(std::move(name), std::move(inputs), std::move(outputs)), kind_(std::move(kind)), time_(time) {}

  std::string kind() const override { return kind_; }
  sample_time declared_sample_time() const override { return time_; }
  prepared_change prepare_change(const toml_file& file, std::string_view setting, const toml::node& value) override;

  // Reads the table's "sample_time", if any.
  void read_sample_time(const toml_file& file, const toml::table& table);

 protected:
  // A number the block reads at each hit, changeable by name during a run.
  void add_setting(std::string name, double* value) { settings_.emplace_back(std::move(name), value); }

 private:
  std::string kind_;
  sample_time time_;
  std::vector<std::pair<std::string, double*>> settings_;
};

}  // namespace capfront::blocks
