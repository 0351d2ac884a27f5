// A netlist elaborated into one DAE F(t, y, y') = 0: the unknowns (node
// voltages, branch currents of V, L and E, every component instance's
// element variables), one row per unknown, and the elements that stamp
// into those rows. Built by elaborate(); solved by the analyses.
#pragma once

#include "behavioural_source.h"
#include "component.h"
#include "component_cache.h"
#include "declaration.h"
#include "device.h"
#include "method_tables.h"
#include "netlist.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capfront::circuit {

// A netlist that cannot be elaborated: the message starts with "FILE:LINE: ".
struct elaboration_error : circuit_error {
  using circuit_error::circuit_error;
};
// An analysis that fails: no convergence, an inconsistent start, a NaN.
struct solver_error : circuit_error {
  using circuit_error::circuit_error;
};

inline constexpr int ground = -1;     // a node index: the reference node
inline constexpr int time_input = -2;  // a component input bound to time

struct unknown {
  enum class kind { node_voltage, branch_current, element_variable } what;
  std::string name;  // "v(p1)", "i(vin)", "n1.i11"
};

struct resistor {
  int p, n;
  double conductance;  // at the circuit's temperature
  double resistance = 0.0;  // as written, at tnom
  resistor_law law = {};
  std::string name = {};
};
struct capacitor { int p, n; double capacitance; std::optional<double> ic; };
struct inductor { int p, n, current; double inductance; std::optional<double> ic; std::string name; };
struct mutual { int a, b; double m; };  // indices into inductors; m = k sqrt(La Lb)
struct voltage_source { int p, n, current; source_spec drive; std::string name; };
struct current_source { int p, n; source_spec drive; std::string name; };
struct controlled_source {
  int p, n, cp, cn;
  int current;  // E: its branch current; G: unused
  double gain;
};

// F: a current gain * i(control) from p through the source to n; H: a
// voltage v(p) - v(n) = gain * i(control), with its own branch current.
struct current_controlled_source {
  int p, n, control;
  int current;  // H: its branch current; F: unused
  double gain;
};

struct branch_binding { int across, through, p, n; };
struct control_binding { int variable, p, n; };

struct component_binding {
  std::string name;  // instance name as lower-cased in the netlist, "n1"
  source_location where;
  std::shared_ptr<component_instance> instance;
  std::unique_ptr<method_tables> methods;
  std::vector<std::string> input_names;  // the component's own, in input order
  std::vector<int> input_unknown;        // unknown per input, ground or time_input
  int first_row = 0;                     // its equations' rows, then across, then controls
  std::vector<branch_binding> branches;
  std::vector<control_binding> controls;
  std::vector<std::pair<int, double>> initial;  // unknown -> its given _0 value
  std::vector<std::pair<std::string, std::string>> units;  // element variable -> unit, from the declaration
  // The instance again at another circuit temperature (kelvin), for a
  // component that asks for its nodes' `*.Temperature`; null otherwise.
  std::function<std::shared_ptr<component_instance>(double kelvin)> at_temperature;
  // The declaration's names of modes that this instance's parameters allow:
  // mode flags (empty: any) -> name, the first that matches applies.
  std::vector<std::pair<std::vector<std::int32_t>, std::string>> mode_names;
};

// A quantity whose value a consistent start keeps: a capacitor's voltage, an
// inductor's flux, a component's differentiated combination, a .ic node.
struct state_functional {
  std::vector<std::pair<int, double>> terms;  // unknown, coefficient
  std::optional<double> given;                // under uic: the value asked for
  std::string what;                           // for messages
};

struct circuit {
  std::string title;
  std::vector<unknown> unknowns;
  std::vector<std::string> row_names;  // "KCL at node p1", "N1 equation 3", ...
  std::vector<std::string> nodes;      // node k is unknown k
  std::vector<source_location> node_where;  // the first element on each node
  std::vector<resistor> resistors;
  std::vector<capacitor> capacitors;
  std::vector<inductor> inductors;
  std::vector<mutual> mutuals;
  std::vector<voltage_source> voltage_sources;
  std::vector<current_source> current_sources;
  std::vector<controlled_source> vcvs, vccs;
  std::vector<current_controlled_source> cccs, ccvs;  // F, H
  std::vector<behavioural_source> behavioural;        // B, and E and G with VALUE=
  std::vector<std::pair<int, double>> nodesets;       // .nodeset v(node)=value
  std::vector<component_binding> components;
  std::vector<std::unique_ptr<device_instance>> devices;  // D ..., built by the device registry's factories
  std::vector<state_functional> states;
  std::vector<std::pair<int, double>> node_ic;  // .ic v(node)=value
  solver_options options;
  double celsius = default_celsius, tnom_celsius = default_celsius;  // the circuit's temperature, the nominal
  std::vector<std::string> warnings;

  int size() const { return static_cast<int>(unknowns.size()); }
  int node(const std::string& name) const;  // ground, or the unknown; -3 if no such node
  const voltage_source* source(const std::string& name) const;
};

// Loads each component from `plugin_folders` (with its declaration file
// beside it), binds nodes, parameters and initial values, numbers unknowns
// and rows. Throws elaboration_error naming the element's file and line.
// `options` go to every component instance (the engine's test switches).
std::unique_ptr<circuit> elaborate(const netlist& n, std::span<const std::filesystem::path> plugin_folders,
                                   const instance_options& options = {});
// The same with the components taken from `loaded`, which must outlive the
// circuit: the runs of a Monte Carlo load each plug-in once between them.
std::unique_ptr<circuit> elaborate(const netlist& n, std::span<const std::filesystem::path> plugin_folders,
                                   component_cache& loaded, const instance_options& options = {});

}  // namespace capfront::circuit
