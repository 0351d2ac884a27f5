/*
 * Converts Python values to JSON by recursion, testing types from the specific to the general, and
 * completes the plug-in search list with one folder kept for the whole process.
 */
#include "py_json.h"

#include "plugin_library.h"

namespace capfront::python {

namespace {
std::filesystem::path package_plugins;
}

nlohmann::json json_of(py::handle value) {
  if (value.is_none()) return nullptr;
  // Must come before the int test: Python's bool is a subclass of int, so True would otherwise
  // become 1.
  if (py::isinstance<py::bool_>(value)) return value.cast<bool>();
  if (py::isinstance<py::int_>(value)) return value.cast<long long>();
  if (py::isinstance<py::float_>(value)) return value.cast<double>();
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::dict>(value)) {
    nlohmann::json object = nlohmann::json::object();
    // Keys go through str(), so 1 and "1" name the same entry and the later one wins.
    for (const auto& [k, v] : value.cast<py::dict>()) object[py::str(k).cast<std::string>()] = json_of(v);
    return object;
  }
  // Unpacks numpy arrays and scalars; a zero-dimensional array gives a plain number, not a list.
  if (py::hasattr(value, "tolist") && !py::isinstance<py::str>(value)) return json_of(value.attr("tolist")());
  if (py::isinstance<py::sequence>(value)) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& v : value.cast<py::sequence>()) array.push_back(json_of(v));
    return array;
  }
  // Catches other numbers with a float conversion, such as Fraction(1, 2), read as 0.5.
  if (PyNumber_Check(value.ptr())) return value.cast<double>();
  throw py::type_error("cannot read " + py::repr(value).cast<std::string>() + " as a parameter value");
}

std::vector<std::filesystem::path> plugin_folders(const std::vector<std::string>& given) {
  auto folders = plugin_search_folders(given);
  // Last in the list, so the folders before it are searched first.
  if (!package_plugins.empty()) folders.push_back(package_plugins);
  return folders;
}

void set_package_plugin_folder(std::filesystem::path folder) { package_plugins = std::move(folder); }

}  // namespace capfront::python
