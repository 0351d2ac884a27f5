// From a netlist to one DAE: numbering the unknowns and rows, binding every
// element's nodes, and every component instance's inputs, parameters and
// initial values to them.
#include "circuit.h"
#include "device_models.h"
#include "expression.h"
#include "temperature.h"
#include "parameter_units.h"

#include "ascii_case.h"
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace capfront::circuit {

namespace {

std::string at(const source_location& where) { return where.prefix(); }

// Being noreturn, it lets a function that returns a value end in a call to it, as
// branch_current_of does.
[[noreturn]] void fail(const element& e, const std::string& what) { throw elaboration_error(at(e.where) + what); }

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Builds one circuit and hands it over, so an object serves for a single run. Unknowns are
// numbered in stages: first the nodes, then what the elements add in netlist order, then the
// branch currents of behavioural voltage sources. Code elsewhere in the class relies on nodes
// coming first.
class elaborator {
 public:
  // The netlist and the component cache are kept by reference and must outlive this object. The
  // model library is built in the initialiser list, so a faulty .model card throws before any node
  // is numbered.
  elaborator(const netlist& n, std::span<const std::filesystem::path> folders, component_cache& loaded,
             const instance_options& options)
      : n_(n), folders_(folders), options_(options), loaded_(loaded), models_(n) {
    c_ = std::make_unique<circuit>();
    c_->title = n.title;
    c_->options = n.options;
    c_->celsius = circuit_celsius(n);
    c_->tnom_celsius = nominal_celsius(n);
  }

  std::unique_ptr<circuit> run() {
    number_nodes();
    for (const auto& e : n_.elements) add(e);
    // The second pass handles what refers to other elements by name. An F line may stand above the
    // V line whose current it reads, and a K line above its inductors, so neither can be resolved
    // while the first pass is still adding them.
    for (const auto& e : n_.elements) {
      if (e.kind == 'K') couple(e);
      if ((e.kind == 'F' || e.kind == 'H') && !e.behaviour) control(e);  // a POLY one is behavioural
      if (e.behaviour) bind_behaviour(e);
      if (!e.model.empty()) add_device(e);
    }
    for (const auto& [node, given] : n_.initial_voltages) {
      const int k = node_named(node, given.where, ".ic");
      c_->node_ic.emplace_back(k, given.value);
      // A state is a weighted sum of unknowns with an optional given value. Here it is a single
      // node voltage with weight 1, so .ic v(a)=2 asks for 1.0 * v(a) = 2.
      c_->states.push_back({{{k, 1.0}}, given.value, ".ic v(" + node + ")"});
    }
    for (const auto& [node, given] : n_.nodesets) c_->nodesets.emplace_back(node_named(node, given.where, ".nodeset"), given.value);
    // The names are filled in by index, so the vector must first have its final size, which is
    // known once both passes have added their unknowns.
    c_->row_names.resize(c_->size());
    name_rows();
    // The circuit is a member, so it must be moved out explicitly. Afterwards c_ is null and this
    // object can build nothing more.
    return std::move(c_);
  }

 private:
  // The node a .ic or .nodeset card names.
  int node_named(const std::string& node, const source_location& where, const char* card) const {
    const int k = c_->node(node);
    if (k < 0) throw elaboration_error(at(where) + card + " names node " + node + ", which is not in the circuit");
    return k;
  }

  // Gives the nodes the first unknowns, in order of first appearance: for "R1 a b" then "C1 b 0",
  // a is 0 and b is 1. Position in the circuit's node list and index of the unknown are the same
  // number, which circuit::node and name_rows depend on. No other unknown may be added before this
  // has finished.
  void number_nodes() {
    for (const auto& e : n_.elements) {
      const std::size_t count = e.kind == 'K' ? 0 : e.nodes.size();
      for (std::size_t k = 0; k < count; ++k) {
        const auto& name = e.nodes[k];
        // Ground gets no unknown. The size is read before the push below, so it is the index the
        // new node is about to take; a name seen before keeps its first index and the location of
        // the element that first used it.
        if (name == "0" || !index_.emplace(name, c_->size()).second) continue;
        c_->nodes.push_back(name);
        c_->node_where.push_back(e.where);
        c_->unknowns.push_back({unknown::kind::node_voltage, "v(" + name + ")"});
      }
      // Internal nodes are numbered here and not when the device is made, because by then branch
      // currents have been added and a node's index would no longer match its place in the node
      // list.
      for (const auto& name : internal_nodes(e)) {
        index_.emplace(name, c_->size());
        c_->nodes.push_back(name);
        c_->node_where.push_back(e.where);
        c_->unknowns.push_back({unknown::kind::node_voltage, "v(" + name + ")"});
      }
    }
  }

  // A device's nodes inside it ("d1#internal" between RS and the junction).
  std::vector<std::string> internal_nodes(const element& e) const {
    // Called once while numbering and again from add_device. Both calls must give the same names
    // in the same order, or the lookup by name in add_device would throw.
    if (e.model.empty()) return {};
    const auto& m = models_.find(e);
    std::vector<std::string> names;
    if (m.type->internal_nodes)
      for (const auto& suffix : m.type->internal_nodes(m.values)) names.push_back(e.name + "#" + suffix);
    return names;
  }

  void add_device(const element& e) {
    const auto& m = models_.find(e);
    device_setup s;
    s.name = e.name;
    // The order is the contract with the device's factory: the nodes of the element line first,
    // then the internal ones. A two-terminal device with one internal node finds that node at
    // position 2.
    for (const auto& name : e.nodes) s.nodes.push_back(node(name));
    for (const auto& name : internal_nodes(e)) s.nodes.push_back(node(name));
    if (!e.control.empty()) s.controls.push_back(branch_current_of(e, e.control));
    s.model_type = m.type->model_type;
    s.model = &m.values;
    s.instance = instance_values(e, *m.type);
    s.gmin = n_.options.gmin;
    s.kelvin = c_->celsius + kelvin_at_zero_celsius;
    s.nominal_kelvin = c_->tnom_celsius + kelvin_at_zero_celsius;
    std::unique_ptr<device_instance> device;
    // The factory reports a bad setup as std::invalid_argument without knowing the netlist line.
    // It is turned here into an elaboration error that carries the element's name and location.
    try {
      device = m.type->make(std::move(s));
    } catch (const std::invalid_argument& x) {
      fail(e, e.name + ": " + x.what());
    }
    // The state is the voltage across the junction, v(p) - v(n), hence the weights 1 and -1. The
    // junctions are read before the device is moved into the circuit, since the local pointer is
    // null after that.
    for (const auto& j : device->charged_junctions())
      c_->states.push_back({{{j.p, 1.0}, {j.n, -1.0}}, j.given, e.name + " junction voltage"});
    c_->devices.push_back(std::move(device));
  }

  // Requires number_nodes to have run: a name that was not numbered makes at() throw
  // std::out_of_range.
  int node(const std::string& name) const { return name == "0" ? ground : index_.at(name); }

  int add_unknown(unknown::kind kind, std::string name) {
    c_->unknowns.push_back({kind, std::move(name)});
    return c_->size() - 1;
  }

  void expect_nodes(const element& e, std::size_t count) {
    if (e.nodes.size() != count)
      fail(e, e.name + " takes " + std::to_string(count) + " nodes, given " + std::to_string(e.nodes.size()));
  }

  // The first pass: checks node counts and stores the elements that need nothing but their own
  // line. Kinds that depend on other elements only have their count checked here, or are passed
  // over, and are completed in the second pass of run.
  void add(const element& e) {
    switch (e.kind) {
      case 'R': {
        expect_nodes(e, 2);
        // Zero is refused because the resistor is stored as a conductance. A negative resistance
        // is allowed.
        if (e.value == 0.0 || !std::isfinite(e.value)) fail(e, e.name + " has a resistance of " + fmt::format("{:g}", e.value));
        resistor r{node(e.nodes[0]), node(e.nodes[1]), 0.0, e.value, e.law, e.name};
        const double at_t = resistance_at(e.value, e.law, c_->celsius, c_->tnom_celsius);
        // The element's own temperature, when given, replaces the circuit's and dtemp is then
        // ignored. With the circuit at 27 and dtemp 10 the resistor is at 37.
        const double t = e.law.temp.value_or(c_->celsius + e.law.dtemp);
        // Written as a negated comparison so that a NaN temperature fails too.
        if (!(t >= -kelvin_at_zero_celsius))
          fail(e, fmt::format("{} would be at {} degrees Celsius, below absolute zero", e.name, t));
        // The temperature law may not carry the resistance through zero. A value of 1000 that
        // becomes -200 is refused, while -1000 becoming -1200 keeps its sign and passes.
        if (at_t == 0.0 || !std::isfinite(at_t) || (at_t < 0.0) != (e.value < 0.0))
          fail(e, fmt::format("{} has a resistance of {:g} at {} degrees Celsius (tc1 = {:g}, tc2 = {:g})", e.name, at_t,
                              t, e.law.tc1, e.law.tc2));
        // A resistance can be nonzero and finite and still have no finite inverse: 1e-310 would
        // give 1e310, beyond the largest double of about 1.8e308.
        if (!std::isfinite(1.0 / at_t))
          fail(e, e.name + "'s resistance " + fmt::format("{:g}", at_t) + " is out of range: its conductance overflows a double");
        r.conductance = 1.0 / at_t;
        c_->resistors.push_back(std::move(r));
        break;
      }
      case 'C':
        expect_nodes(e, 2);
        c_->capacitors.push_back({node(e.nodes[0]), node(e.nodes[1]), e.value, e.ic});
        // A capacitor adds no unknown; its state is the difference of two node voltages. An
        // inductor's state is its own branch current, so it has a single term.
        c_->states.push_back({{{node(e.nodes[0]), 1.0}, {node(e.nodes[1]), -1.0}}, e.ic, e.name + " voltage"});
        break;
      case 'L': {
        expect_nodes(e, 2);
        const int i = add_unknown(unknown::kind::branch_current, "i(" + e.name + ")");
        c_->inductors.push_back({node(e.nodes[0]), node(e.nodes[1]), i, e.value, e.ic, e.name});
        c_->states.push_back({{{i, 1.0}}, e.ic, e.name + " current"});
        break;
      }
      case 'V': {
        expect_nodes(e, 2);
        const int i = add_unknown(unknown::kind::branch_current, "i(" + e.name + ")");
        c_->voltage_sources.push_back({node(e.nodes[0]), node(e.nodes[1]), i, e.source, e.name});
        break;
      }
      case 'I':
        expect_nodes(e, 2);
        c_->current_sources.push_back({node(e.nodes[0]), node(e.nodes[1]), e.source, e.name});
        break;
      case 'B':
        expect_nodes(e, 2);
        break;  // bound once every unknown it may read is numbered
      case 'F': expect_nodes(e, 2); break;
      case 'H':
        expect_nodes(e, 2);
        if (e.behaviour) break;
        // The -1 holds the place of the controlling current, which control fills in during the
        // second pass. The source's own branch current is numbered now, so that other elements can
        // find it by name.
        c_->ccvs.push_back({node(e.nodes[0]), node(e.nodes[1]), -1,
                            add_unknown(unknown::kind::branch_current, "i(" + e.name + ")"), e.value});
        break;
      case 'E': {
        // A behavioural E or G reads its inputs through its expression, so the line has only the
        // two output nodes. The linear form names two controlling nodes as well, four in all.
        if (e.behaviour) {
          expect_nodes(e, 2);
          break;
        }
        expect_nodes(e, 4);
        const int i = add_unknown(unknown::kind::branch_current, "i(" + e.name + ")");
        c_->vcvs.push_back({node(e.nodes[0]), node(e.nodes[1]), node(e.nodes[2]), node(e.nodes[3]), i, e.value});
        break;
      }
      case 'G':
        if (e.behaviour) {
          expect_nodes(e, 2);
          break;
        }
        expect_nodes(e, 4);
        // The -1 stands where an E source has its branch current: a G source adds no unknown.
        c_->vccs.push_back({node(e.nodes[0]), node(e.nodes[1]), node(e.nodes[2]), node(e.nodes[3]), -1, e.value});
        break;
      case 'K': break;
      case 'N': add_component(e); break;
      case 'D': case 'J': case 'M': case 'Q': case 'S': case 'W': break;  // made once every branch current is numbered
      default: fail(e, std::string("no element of kind '") + e.kind + "'");
    }
  }

  // K L1 L2 [L3 ...] k: each pair of the inductors named coupled by k.
  void couple(const element& e) {
    std::vector<int> found;
    for (const auto& name : e.coupled) {
      int index = -1;
      for (std::size_t l = 0; l < c_->inductors.size(); ++l)
        if (c_->inductors[l].name == name) index = static_cast<int>(l);
      if (index < 0) fail(e, e.name + " couples " + name + ", which is no inductor of this circuit");
      // Naming an inductor twice would otherwise add a mutual inductance between it and itself.
      if (std::find(found.begin(), found.end(), index) != found.end()) fail(e, e.name + " couples " + name + " with itself");
      found.push_back(index);
    }
    // Starting b after a takes each pair once: three inductors give (0,1), (0,2) and (1,2).
    for (std::size_t a = 0; a < found.size(); ++a)
      for (std::size_t b = a + 1; b < found.size(); ++b) {
        const double la = c_->inductors[found[a]].inductance, lb = c_->inductors[found[b]].inductance;
        // The mutual inductance is k * sqrt(La * Lb): with k = 0.5, 1 mH and 4 mH, the root is 2
        // mH and the result 1 mH.
        c_->mutuals.push_back({found[a], found[b], e.value * std::sqrt(la * lb)});
      }
  }

  // Searches the unknowns by their "i(name)" label, so it covers whatever kind of element has
  // added a branch current. A resistor or capacitor adds none, and naming one ends in the error.
  int branch_current_of(const element& e, const std::string& name) {
    for (int k = 0; k < c_->size(); ++k)
      if (c_->unknowns[k].name == "i(" + name + ")") return k;
    fail(e, e.name + " reads the current of " + name + ", which is no voltage source, inductor, E or H source of the circuit");
  }

  // F and H, once every branch current is numbered.
  void control(const element& e) {
    const int through = branch_current_of(e, e.control);
    if (e.kind == 'F') {
      c_->cccs.push_back({node(e.nodes[0]), node(e.nodes[1]), through, -1, e.value});
      return;
    }
    // The H source is already in the list from the first pass, so it is found again by the name of
    // its own current and its placeholder replaced. An F source has no entry until this point.
    for (auto& h : c_->ccvs)
      if (c_->unknowns[h.current].name == "i(" + e.name + ")") h.control = through;
  }

  // A behavioural source's signals bound to the unknowns they name.
  void bind_behaviour(const element& e) {
    behavioural_source b;
    b.name = e.name;
    b.p = node(e.nodes[0]);
    b.n = node(e.nodes[1]);
    b.f = e.behaviour;
    // A voltage output needs its own branch current as an unknown; a current output adds none and
    // only contributes to its two nodes.
    if (!e.behaviour_is_current) {
      b.current = add_unknown(unknown::kind::branch_current, "i(" + e.name + ")");
      c_->row_names.resize(c_->size());
    }
    // The inputs are pushed in the order of the expression's signals, and that order ties a value
    // to its signal. To get the name, two characters are dropped in front and one behind: "v(out)"
    // has 6, so substr(2, 3) gives "out".
    for (const auto& signal : b.f->signals()) {
      if (signal == "time") {
        b.inputs.push_back(time_input);
      } else if (signal == "v(0)") {
        b.inputs.push_back(ground);
      } else if (signal.starts_with("v(")) {
        const int k = c_->node(signal.substr(2, signal.size() - 3));
        if (k < 0) fail(e, e.name + " reads " + signal + ", which is no node of the circuit");
        b.inputs.push_back(k);
      } else {
        b.inputs.push_back(branch_current_of(e, signal.substr(2, signal.size() - 3)));
      }
    }
    b.prepare();
    c_->behavioural.push_back(std::move(b));
  }

  const loaded_component& load(const element& e) {
    // The folders matter only when the file is not found or will not load;
    // a plug-in that fails its declaration check was found.
    try {
      return loaded_.load(e.component, folders_);
    } catch (const plugin_error& x) {
      std::string searched;
      for (const auto& f : folders_) searched += (searched.empty() ? "" : ", ") + f.string();
      // The list of folders is added only for a bare name. A component written with a slash is
      // reported without it.
      fail(e, "component " + e.component + ": " + x.what() +
                  (e.component.find('/') == std::string::npos ? " (folders searched: " + searched + ")" : ""));
    } catch (const std::exception& x) {
      fail(e, "component " + e.component + ": " + x.what());
    }
  }

  // The netlist's name=value pairs bound to the component's own names,
  // without regard to case.
  // A value written with a unit is converted to the unit the declaration
  // gives the parameter, and checked against its range.
  std::map<std::string, double> parameters_of(const element& e, const std::vector<std::string>& asked,
                                              const component_declaration& d) {
    // The result is keyed by the component's own spelling, not the netlist's, because the plug-in
    // is given these names. If a line sets the same parameter twice, the later value replaces the
    // earlier.
    std::map<std::string, double> bound;
    for (std::size_t k = 0; k < e.parameters.size(); ++k) {
      const auto& [name, read] = e.parameters[k];
      const std::string wanted = lower_case(name);  // clang 14 lambdas cannot capture a structured binding
      auto match = std::find_if(asked.begin(), asked.end(), [&](const std::string& a) { return lower_case(a) == wanted; });
      if (match == asked.end())
        fail(e, e.name + ": " + e.component + " has no parameter " + name + "; its parameters are: " + joined(asked));
      double value = read;
      if (const auto declared = d.parameters.find(*match); declared != d.parameters.end()) {
        const auto& p = declared->second;
        // The written texts run parallel to the parameters but may be fewer; a parameter without
        // one is passed on with an empty text and its number as read.
        const std::string written = k < e.parameter_texts.size() ? e.parameter_texts[k] : "";
        const auto converted = parameter_value(*match, p.unit, written, read);
        if (!converted.value) fail(e, e.name + ": " + converted.error);
        value = *converted.value;
        // The comparison comes after the conversion because the limits are in the declared unit.
        // Both limits are themselves allowed, and a missing one leaves that side open.
        if ((p.min && value < *p.min) || (p.max && value > *p.max))
          fail(e, fmt::format("{}: '{}' = {}{} is outside its range {} to {}", e.name, *match, value,
                              p.unit == "1" ? "" : " " + p.unit,
                              p.min ? fmt::format("{}", *p.min) : "-inf", p.max ? fmt::format("{}", *p.max) : "inf"));
      }
      bound[*match] = value;
    }
    return bound;
  }

  void add_component(const element& e) {
    const auto& loaded = load(e);
    const auto& d = loaded.declaration;
    // The line gives the terminals first, then a pair of nodes for each control: two terminals and
    // one control make 2 + 2 * 1 = 4 nodes. bind_inputs picks them out by the same positions.
    const std::size_t expected = d.terminals.size() + 2 * d.controls.size();
    if (e.nodes.size() != expected)
      fail(e, e.name + ": " + e.component + " takes " + std::to_string(expected) + " nodes (" +
                  joined(d.terminals) + (d.controls.empty() ? "" : ", then two per control: " + joined(d.controls)) +
                  "), given " + std::to_string(e.nodes.size()));
    component_binding b;
    b.name = e.name;
    b.where = e.where;
    b.units = d.units;
    std::vector<std::string> asked;
    try {
      instance_options named = options_;
      named.instance_name = e.name;  // how a plug-in fault names it
      // A temporary instance without parameters, made just to ask the plug-in for its parameter
      // names. The instance that is kept can be built only after the netlist's values have been
      // matched to them.
      asked = component_instance(loaded.library, {}, named).parameter_names();
      auto parameters = parameters_of(e, asked, d);
      // The nodes' temperatures, in kelvin, that the netlist does not give.
      std::vector<std::string> temperatures;
      // A temperature the netlist leaves out follows the circuit's, converted to kelvin: 27
      // degrees Celsius becomes 300.15. Entering it in the parameters also keeps it out of the
      // "not given" warning below.
      for (const auto& a : asked)
        if (a.ends_with(".Temperature") && !parameters.contains(a)) {
          temperatures.push_back(a);
          parameters[a] = c_->celsius + kelvin_at_zero_celsius;
        }
      b.instance = std::make_shared<component_instance>(loaded.library, parameters, named);
      // Rebuilds the component at another temperature, changing just the temperatures that were
      // filled in here; one given in the netlist stays fixed. The captures are copies because the
      // function outlives this call. When the netlist gave them all, or there are none, the
      // function stays empty.
      if (!temperatures.empty())
        b.at_temperature = [library = loaded.library, parameters, named, temperatures](double kelvin) {
          auto at = parameters;
          for (const auto& t : temperatures) at[t] = kelvin;
          return std::make_shared<component_instance>(library, at, named);
        };
      // The tables are made from the instance, which is held by a shared pointer, so moving the
      // binding into the circuit later does not move the instance.
      b.methods = std::make_unique<method_tables>(*b.instance);
      check_coefficients(e, *b.methods);
      b.mode_names = mode_names_of(d, *b.instance);
      std::vector<std::string> left;
      // Names containing a dot or ending in "_0" are left out of the warning. A missing parameter
      // does not stop elaboration.
      for (const auto& a : asked)
        if (a.find('.') == std::string::npos && !a.ends_with("_0") && !parameters.contains(a)) left.push_back(a);
      if (!left.empty())
        c_->warnings.push_back(at(e.where) + e.name + ": " + joined(left) + " not given, left at 0.0");
      // Only initial values the netlist really gave are noted. They wait in initial_ because the
      // variables they belong to are not numbered until bind_inputs.
      for (const auto& [variable, parameter] : d.initial)
        if (auto given = parameters.find(parameter); given != parameters.end()) initial_.emplace_back(variable, given->second);
    } catch (const elaboration_error&) {
      // This error already carries the element's location; letting the handler below take it would
      // put the prefix in front a second time.
      throw;
    } catch (const std::exception& x) {
      fail(e, e.name + ": " + x.what());
    }
    bind_inputs(e, d, b);
    c_->components.push_back(std::move(b));
  }

  // Constant coefficients are evaluated once, at setup: a NaN or infinity
  // there is the parameters' doing.
  void check_coefficients(const element& e, const method_tables& m) {
    for (int q = 0; q < m.equation_count(); ++q) {
      const auto& t = m.equation(q);
      // A derivative coefficient that varies is not a constant of the setup, so it is skipped
      // here. The message shows the constant coefficient if that is the bad one, otherwise the
      // derivative.
      for (int j = 0; j < m.input_count(); ++j)
        if (!std::isfinite(t.constant[j]) || (!t.derivative_varies && !std::isfinite(t.derivative[j])))
          fail(e, fmt::format("{} ({}): equation {} has a coefficient of {} at setup (t = 0)", e.name, e.component, q + 1,
                              std::isfinite(t.constant[j]) ? t.derivative[j] : t.constant[j]));
    }
  }

  // Ties the plug-in's inputs to circuit unknowns, checks that the component brings as many
  // equations as variables, and records its states. It needs the instance and its method tables to
  // be in place already.
  void bind_inputs(const element& e, const component_declaration& d, component_binding& b) {
    std::map<std::string, int> terminal_node;
    for (std::size_t k = 0; k < d.terminals.size(); ++k) terminal_node[d.terminals[k]] = node(e.nodes[k]);
    b.input_names = b.instance->input_names();
    std::map<std::string, int> variable;
    for (const auto& name : b.input_names) {
      int u;
      if (name == "time") {
        u = time_input;
      } else if (name.ends_with(".v") && terminal_node.contains(name.substr(0, name.size() - 2))) {
        u = terminal_node.at(name.substr(0, name.size() - 2));
      } else {
        u = add_unknown(unknown::kind::element_variable, e.name + "." + lower_case(name));
        variable[name] = u;
      }
      b.input_unknown.push_back(u);
    }
    for (const auto& br : d.branches)
      b.branches.push_back({variable.at(br.across), variable.at(br.through), terminal_node.at(br.positive),
                            terminal_node.at(br.negative)});
    for (std::size_t k = 0; k < d.controls.size(); ++k) {
      const std::size_t first = d.terminals.size() + 2 * k;
      b.controls.push_back({variable.at(d.controls[k]), node(e.nodes[first]), node(e.nodes[first + 1])});
    }
    // Equations, branch relations and control relations each take one row, and the element's
    // variables must match them in number or the system would not be square. Three equations, one
    // branch and no control need four variables.
    const int rows = b.methods->equation_count() + static_cast<int>(b.branches.size() + b.controls.size());
    if (rows != static_cast<int>(variable.size()))
      fail(e, e.name + ": " + e.component + " states " + std::to_string(rows) + " equations (with its terminal and "
                  "control relations) for " + std::to_string(variable.size()) + " element variables");
    // The variables were just appended without a gap, so they are the last unknowns and the
    // element's rows take the same indices. With 10 unknowns before and 3 variables added, the
    // first row is 13 - 3 = 10. Nothing may add an unknown between that loop and this line.
    b.first_row = c_->size() - static_cast<int>(variable.size());
    for (const auto& [name, value] : initial_) b.initial.emplace_back(variable.at(name), value);
    // Emptied so that the next component does not inherit these values.
    initial_.clear();
    // Each differentiated combination of its equations is a state a start keeps.
    for (int q = 0; q < b.methods->equation_count(); ++q) {
      const auto& t = b.methods->equation(q);
      if (t.residual_form) continue;
      state_functional s;
      // Keeps the inputs that have a nonzero derivative coefficient and are real unknowns; a
      // negative index marks an input that is not one.
      for (int j = 0; j < b.methods->input_count(); ++j)
        if (t.derivative[j] != 0.0 && b.input_unknown[j] >= 0) s.terms.emplace_back(b.input_unknown[j], t.derivative[j]);
      if (s.terms.empty()) continue;
      // The given value is the same weighted sum over the initial values known. With weights 2 and
      // 1 and only the first variable given as 3, it is 6: the other counts as zero.
      double given = 0.0;
      bool any = false;
      for (const auto& [u, c] : s.terms)
        for (const auto& [iu, value] : b.initial)
          if (iu == u) given += c * value, any = true;
      // With no initial value at all the state is left without one, which is different from being
      // given as 0.
      if (any) s.given = given;
      s.what = b.name + " equation " + std::to_string(q + 1);
      c_->states.push_back(std::move(s));
    }
  }

  // Labels the rows for messages. A row has the index of the unknown it is paired with, so a
  // node's balance sits at the node's index and a source's voltage relation at its branch current.
  void name_rows() {
    auto& rows = c_->row_names;
    for (std::size_t k = 0; k < c_->nodes.size(); ++k) rows[k] = "the current balance at node " + c_->nodes[k];
    for (const auto& l : c_->inductors) rows[l.current] = "the voltage of " + l.name;
    for (const auto& v : c_->voltage_sources) rows[v.current] = "the voltage of " + v.name;
    for (const auto& x : c_->vcvs) rows[x.current] = "the voltage of E source " + c_->unknowns[x.current].name;
    for (const auto& x : c_->ccvs) rows[x.current] = "the voltage of H source " + c_->unknowns[x.current].name;
    for (const auto& b : c_->behavioural)
      if (b.is_voltage()) rows[b.current] = "the voltage of " + b.name;
    for (const auto& b : c_->components) {
      // Within a component the order is equations, then branches, then controls, starting at
      // first_row. Their total was checked against the number of variables, so the rows end where
      // the component's unknowns do.
      int r = b.first_row;
      for (int q = 0; q < b.methods->equation_count(); ++q) rows[r++] = b.name + " equation " + std::to_string(q + 1);
      for (const auto& br : b.branches) rows[r++] = b.name + " across relation of " + c_->unknowns[br.across].name;
      for (const auto& cb : b.controls) rows[r++] = b.name + " control " + c_->unknowns[cb.variable].name;
    }
  }

  const netlist& n_;
  std::span<const std::filesystem::path> folders_;
  instance_options options_;
  std::unique_ptr<circuit> c_;
  std::unordered_map<std::string, int> index_;  // node name -> unknown: looked up, never walked in order
  component_cache& loaded_;
  // Carries initial values from add_component to bind_inputs for one component at a time, and is
  // empty in between.
  std::vector<std::pair<std::string, double>> initial_;
  model_library models_;
};

}  // namespace

// The index found is also the unknown's index, since nodes are numbered first. An unknown name
// gives -3, which callers must test before using it as an index.
int circuit::node(const std::string& name) const {
  if (name == "0" || name == "gnd") return ground;
  auto found = std::find(nodes.begin(), nodes.end(), name);
  return found == nodes.end() ? -3 : static_cast<int>(found - nodes.begin());
}

// The pointer refers into the circuit's own vector, so it is valid only while the circuit lives
// and its voltage sources are not added to. Null means there is no such source.
const voltage_source* circuit::source(const std::string& name) const {
  for (const auto& v : voltage_sources)
    if (v.name == name) return &v;
  return nullptr;
}

std::unique_ptr<circuit> elaborate(const netlist& n, std::span<const std::filesystem::path> plugin_folders,
                                   const instance_options& options) {
  // This cache lasts for the one call. A caller that elaborates repeatedly can pass its own to the
  // other overload and have it shared between the calls.
  component_cache loaded;
  return elaborate(n, plugin_folders, loaded, options);
}

std::unique_ptr<circuit> elaborate(const netlist& n, std::span<const std::filesystem::path> plugin_folders,
                                   component_cache& loaded, const instance_options& options) {
  return elaborator(n, plugin_folders, loaded, options).run();
}

}  // namespace capfront::circuit
