// Python values as the JSON the block host reads parameters from (the form
// of sfun eval's lines), and the plug-in search folders of the package.
#pragma once

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include <filesystem>
#include <string>
#include <vector>

namespace capfront::python {

namespace py = pybind11;

// None, bool, int, float, str, sequences, numpy arrays and dicts.
nlohmann::json json_of(py::handle value);

// The folders searched for a bare plug-in name: `given`, then those of
// CAPFRONT_PLUGIN_PATH, then the package's own plug-in folder.
std::vector<std::filesystem::path> plugin_folders(const std::vector<std::string>& given);
void set_package_plugin_folder(std::filesystem::path folder);

}  // namespace capfront::python
