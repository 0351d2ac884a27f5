// The extension module capfront._core: the classes the package wraps, and
// the translation of the host's errors. The pure-Python part (capfront/)
// gives the public names, isolated runs and the docstrings users read.
#include "block_binding.h"
#include "circuit_binding.h"
#include "errors.h"
#include "model_binding.h"
#include "py_json.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

namespace py = pybind11;
using namespace capfront::python;

// Registers two plug-in folder functions and the classes Block, Model and Circuit when Python
// imports the module. The class bindings hand their converted arguments straight to C++ members,
// so the signatures here fix what a caller may leave out and which conversions run first. Strings,
// lists, dicts, optionals and paths cross as copies through the pybind11 casters included above.
// Arguments typed py::object pass through unconverted, and `progress` is None wherever it is left
// out.
PYBIND11_MODULE(_core, m) {
  m.doc() = "capfront's engines: block plug-ins, block diagrams and circuits (wrapped by the capfront package)";
  m.attr("__version__") = CAPFRONT_VERSION;
  register_error_translation();
  // One setting for the whole process: a second call replaces the first folder, and an empty path
  // takes it out of the search again.
  m.def("set_package_plugin_folder", [](const std::filesystem::path& p) { set_package_plugin_folder(p); },
        "The package's own plug-in folder, searched after CAPFRONT_PLUGIN_PATH.");
  m.def("plugin_folders", [](const std::vector<std::string>& given) { return plugin_folders(given); },
        py::arg("given") = std::vector<std::string>{}, "The folders searched for a bare plug-in name.");

  // `parameters` comes as a plain Python object, so pybind11 rejects nothing there. `plugin_path`
  // must be a sequence of str: a lone string is refused with TypeError, not split into characters.
  py::class_<block>(m, "Block")
      .def(py::init<const std::string&, const py::object&, const std::vector<std::string>&>(), py::arg("plugin"),
           py::arg("parameters"), py::arg("plugin_path") = std::vector<std::string>{})
      .def("eval", &block::eval, py::arg("inputs"), py::arg("progress") = py::none())
      .def("hits", &block::hits, py::arg("inputs"), py::arg("progress") = py::none())
      .def("set_parameters", &block::set_parameters, py::arg("parameters"))
      .def_property_readonly("name", &block::name)
      .def_property_readonly("inputs", &block::input_names)
      .def_property_readonly("outputs", &block::output_names)
      .def_property_readonly("parameters", &block::parameter_names)
      .def_property_readonly("units", &block::units)
      .def_property_readonly("sample_time", &block::sample_time)
      .def_property_readonly("offset_time", &block::offset_time)
      .def_property_readonly("messages", &block::messages);

  // `draws` must be passed even when it is None, which becomes the empty optional. `overrides`
  // needs str keys and values convertible to float, or the call fails with TypeError before
  // model::run is entered.
  py::class_<model>(m, "Model")
      .def(py::init<const std::filesystem::path&, const std::vector<std::string>&>(), py::arg("file"),
           py::arg("plugin_path") = std::vector<std::string>{})
      .def("run", &model::run, py::arg("overrides"), py::arg("progress") = py::none())
      .def("study", &model::study, py::arg("draws"), py::arg("seed"), py::arg("jobs"), py::arg("progress") = py::none())
      .def_property_readonly("title", &model::title)
      .def_property_readonly("stop_time", &model::stop_time)
      .def_property_readonly("logged", &model::logged)
      .def_property_readonly("logged_units", &model::logged_units)
      .def_property_readonly("measurement_names", &model::measurement_names)
      .def_property_readonly("file", &model::file);

  // `params` is required by both the constructor and run; only `plugin_path` and `progress` may be
  // left out.
  py::class_<circuit>(m, "Circuit")
      .def(py::init<const std::filesystem::path&, const std::map<std::string, double>&, const std::vector<std::string>&>(),
           py::arg("file"), py::arg("params"), py::arg("plugin_path") = std::vector<std::string>{})
      .def("run", &circuit::run, py::arg("params"), py::arg("progress") = py::none())
      .def_property_readonly("params", &circuit::params)
      .def_property_readonly("file", &circuit::file);
}
