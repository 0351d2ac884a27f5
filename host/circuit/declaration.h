// A component's declaration file (NAME.toml beside the plug-in): what the
// component library leaves to the circuit engine.
#pragma once

#include "component.h"
#include "network_recording.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace capfront::circuit {

struct branch_declaration {
  std::string positive, negative;  // terminal names
  std::string across, through;     // element variables: v = positive.v - negative.v; i flows in at positive
};

// The unit a component reads a parameter in ("mH", "pF", "ohm"; "1" for a
// pure number) and the values it takes, from the [parameters] table.
struct parameter_declaration {
  std::string unit;
  std::optional<double> min, max;
};

struct component_declaration {
  std::filesystem::path file;
  std::string component;
  std::vector<std::string> terminals;  // netlist order
  std::vector<std::string> controls;   // element variables set to a control voltage (two more nodes each)
  std::vector<branch_declaration> branches;
  std::vector<std::pair<std::string, std::string>> initial;  // variable -> its _0 parameter
  std::vector<std::pair<std::string, std::string>> units;    // [units]: element variable -> its unit ("V", "A")
  std::map<std::string, parameter_declaration> parameters;    // by the component's own names
};

// Throws declaration_error naming the file (and the key) at fault.
struct declaration_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

component_declaration read_declaration(const std::filesystem::path& file);

// NAME.toml beside the plug-in file NAME.mexa64.
std::filesystem::path declaration_file_of(const std::filesystem::path& plugin_file);

// Checks the file against what the builder declared and setup asked for:
// the component name, every terminal's ".v" input and node parameters, every across, through
// and control variable one of the group's inputs, every _0 parameter one
// setup asked for. A mismatch names both the declaration file and
// `plugin_file`.
void check_declaration(const component_declaration& declaration, const network::group& group,
                       const std::vector<std::string>& parameter_names, const std::filesystem::path& plugin_file);

// The declaration file beside `library`'s plug-in file, read and checked
// against what the component declares when set up without parameters.
component_declaration load_declaration(const component_library& library);

}  // namespace capfront::circuit
