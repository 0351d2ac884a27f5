// capfront.Block: one block plug-in with its dialog parameters, evaluated
// over numpy arrays of inputs by the block host (block_instance).
#pragma once

#include "block_declaration.h"
#include <nlohmann/json.hpp>
#include "block_instance.h"
#include "message_summary.h"
#include "sample_clock.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capfront::python {

namespace py = pybind11;

class block {
 public:
  // `parameters`: a dict by the declaration file's names (a value, a list,
  // a str, a bool, {"class": ...} or a dict of elements by name), or a list
  // in the block's order as sfun eval's "params". Checked here: the block's
  // own check runs on a declared instance.
  block(const std::string& plugin, const py::object& parameters, const std::vector<std::string>& plugin_path);

  // Each element an independent first hit at the same parameters.
  py::dict eval(const py::dict& inputs, const py::object& progress);
  // Successive hits of one instance, its state kept from call to call.
  py::dict hits(const py::dict& inputs, const py::object& progress);
  // A parameter change of the kept instance, through the block's check.
  void set_parameters(const py::object& parameters);

  std::vector<std::string> input_names() const;
  std::vector<std::string> output_names() const;
  std::vector<std::string> parameter_names() const;
  py::dict units() const;
  double sample_time() const { return period_; }
  double offset_time() const { return offset_; }
  std::string messages() const { return messages_.report(); }
  const std::string& name() const { return plugin_->name(); }

  struct prepared_inputs;  // the inputs of one call, broadcast to one shape

 private:
  nlohmann::json parameters_json(const py::object& given) const;
  prepared_inputs prepare(const py::dict& inputs) const;
  std::unique_ptr<blocks::block_instance> fresh_instance(const std::vector<bool>& complex) const;
  bool keeps_state(const blocks::block_instance& instance) const;

  std::shared_ptr<const blocks::block_plugin> plugin_;
  blocks::block_declaration declaration_;
  nlohmann::json parameters_;  // in force, as the JSON reader takes them
  double period_ = -1.0, offset_ = 0.0;
  std::unique_ptr<blocks::block_instance> kept_;  // for hits(), made at the first
  std::optional<blocks::sample_clock> clock_;
  blocks::message_summary messages_;
};

void bind_block(py::module_& m);

}  // namespace capfront::python
