// capfront.Circuit: a netlist read and parsed once, its analyses run with
// parameter overrides (netlist_at: every expression using a .param follows),
// each run elaborating its own circuit, as netsim run and its studies do.
#pragma once

#include "component_cache.h"
#include "netlist.h"

#include <pybind11/pybind11.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace capfront::python {

namespace py = pybind11;

class circuit {
 public:
  circuit(const std::filesystem::path& file, const std::map<std::string, double>& params,
          const std::vector<std::string>& plugin_path);

  // {"results": [(kind, array, units)], "measurements", "failures",
  //  "events": [(time, label)], "statistics"}, or with .step cards
  // {"runs": [(params, result)]}.
  py::dict run(const std::map<std::string, double>& params, const py::object& progress);

  const capfront::circuit::netlist& netlist() const { return *nominal_; }
  const std::filesystem::path& file() const { return file_; }
  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  std::map<std::string, double> params() const { return params_; }
  // The netlist with these values on top of the circuit's own.
  capfront::circuit::netlist at(const std::map<std::string, double>& params) const;

 private:
  std::filesystem::path file_;
  std::vector<std::filesystem::path> folders_;
  std::shared_ptr<const capfront::circuit::netlist> nominal_;
  std::map<std::string, double> params_;
  std::shared_ptr<capfront::circuit::component_cache> loaded_ = std::make_shared<capfront::circuit::component_cache>();
};

void bind_circuit(py::module_& m);

}  // namespace capfront::python
