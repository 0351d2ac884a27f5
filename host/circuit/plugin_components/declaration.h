// A component's declaration file (NAME.toml beside the plug-in): what the
// component library leaves to the circuit engine.
#pragma once

#include "component.h"
#include "network_recording.h"

#include <cstdint>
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
// For the reference: `description` (one line), `default_value` (what setup
// takes when the netlist gives none) and `range` (the values setup accepts,
// in words: "> 0", "-1 to 1").
struct parameter_declaration {
  std::string unit;
  std::optional<double> min, max;
  std::string description;
  std::optional<double> default_value;
  std::string range;
};

// A name for the mode an instance is in, from [[modes]]: it applies where
// the mode flags are `flags` (any flags when empty) and the instance's
// parameters have the values in `parameters`; the first entry that applies
// names the mode.
struct mode_name {
  std::string name;
  std::vector<std::int32_t> flags;
  std::vector<std::pair<std::string, double>> parameters;
};

struct component_declaration {
  std::filesystem::path file;
  std::string component;
  std::string description;             // one line: what the component models
  std::vector<std::string> terminals;  // netlist order
  std::vector<std::string> controls;   // element variables set to a control voltage (two more nodes each)
  std::vector<branch_declaration> branches;
  std::vector<std::pair<std::string, std::string>> initial;  // variable -> its _0 parameter
  std::vector<std::pair<std::string, std::string>> units;    // [units]: element variable -> its unit ("V", "A")
  std::map<std::string, parameter_declaration> parameters;    // by the component's own names
  std::vector<mode_name> modes;                               // [[modes]], in file order
};

// The nodes a netlist element gives, in order: the terminals, then two per
// control ("vT+", "vT-": the control voltage is their difference).
std::vector<std::string> netlist_nodes(const component_declaration& declaration);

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

// The [[modes]] entries whose parameters have their values in `instance`'s
// record, as (flags, name): what names the instance's modes.
std::vector<std::pair<std::vector<std::int32_t>, std::string>> mode_names_of(const component_declaration& declaration,
                                                                             const component_instance& instance);

}  // namespace capfront::circuit
