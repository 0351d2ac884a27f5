// netsim inspect: one component instance, every method evaluated once.
#pragma once

#include "component.h"
#include "json_io.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capfront::netsim {

// Instantiates `library` with the NAME=VALUE `assignments`, evaluates the
// group methods and then every equation method once with `inputs` (all 0.0
// if absent) and `modes` (if absent: the output of group slot 1), and
// describes it all as one JSON object. Throws std::exception with a message
// naming what is wrong.
ordered_json inspect(const circuit::component_library& library, const std::vector<std::string>& assignments,
                     const std::optional<std::string>& inputs, const std::optional<std::string>& modes);

// A built-in element's parameter tables as one JSON object: `type` a .model
// type (D, NPN, ...) or an element letter (R, C, ...), any case. Throws
// std::invalid_argument naming the types there are.
ordered_json inspect_builtin(const std::string& type);

// One line per component whose declaration file lies in `folders`: its
// parameters by unit ("  Galdry: R in ohm"), for the help.
std::string parameter_units_help(std::span<const std::filesystem::path> folders);

}  // namespace capfront::netsim
