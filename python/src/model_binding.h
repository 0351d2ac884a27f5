// capfront.Model: a model file read and planned once, run many times with
// overrides of its numbers, and its studies (sweep, Monte Carlo) run on the
// tools' farm. The same host calls as sfun run's.
#pragma once

#include "model_file.h"
#include "model_study.h"

#include <pybind11/pybind11.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace capfront::python {

namespace py = pybind11;

class model {
 public:
  model(const std::filesystem::path& file, const std::vector<std::string>& plugin_path);

  // {"data", "units", "measurements", "failures", "hits", "instants"}.
  py::dict run(const std::map<std::string, double>& overrides, const py::object& progress);
  // The run table of the model's sweep times `draws` Monte Carlo draws
  // (none: the sweep alone), as --table writes it.
  py::object study(std::optional<std::int64_t> draws, std::uint64_t seed, int jobs, const py::object& progress);

  const std::string& title() const { return nominal_.title; }
  double stop_time() const { return nominal_.stop_time; }
  std::vector<std::string> logged() const;
  // {logged signal: unit}, as a run's table gives them.
  std::map<std::string, std::string> logged_units() const;
  std::vector<std::string> measurement_names() const;
  const std::filesystem::path& file() const { return nominal_.file; }

 private:
  blocks::toml_file with(const std::map<std::string, double>& overrides) const;

  std::vector<std::filesystem::path> folders_;
  blocks::model nominal_;
  std::optional<sfun::model_study> study_;
};

// {"NAME": reason} of the measurement lines that say NAME = FAILED (reason).
py::dict failures_of(const std::string& lines);

void bind_model(py::module_& m);

}  // namespace capfront::python
