// The numbers of a model file that sweeps and tolerances set, by name.
#include "model_file.h"

#include "ascii_case.h"
#include "circuit_block.h"
#include "plugin_node.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

namespace capfront::blocks {

// Tries the readings of the name in a fixed order: model or subsystem parameter, circuit block,
// source or built-in block, plug-in block. The keys it returns are the path from the file's root
// that set_model_number walks, so the two must agree on their form. A reading that fits no number
// ends in f.fail at `where`.
model_number find_model_number(const toml_file& f, const model& built, std::string_view name, const toml::node& where) {
  const std::string text(name);
  // A model parameter, or a subsystem's by the subsystem's block name: set
  // in the file, everything computed from it follows when the model is built.
  if (const auto p = built.parameters.find(text); p != built.parameters.end()) {
    const auto dot = text.find('.');
    // 'kp' gives the keys parameters, kp; 'servo.kp' gives blocks, servo, parameters, kp. The
    // nominal comes from the built model, so a parameter written as an expression has one too.
    if (dot == std::string::npos) return {text, p->second, {"parameters", text}, -1};
    if (text.find('.', dot + 1) == std::string::npos)
      return {text, p->second, {"blocks", text.substr(0, dot), "parameters", text.substr(dot + 1)}, -1};
    f.fail(where, fmt::format("'{}' is a parameter of a subsystem inside a subsystem: set it through the outer "
                              "subsystem's parameters",
                              text));
  }
  const auto first = text.find('.');
  if (first == std::string::npos) f.fail(where, fmt::format("'{}' is not block.setting or block.parameter.element", text));
  const std::string block = text.substr(0, first);
  const auto found = std::find_if(built.nodes.begin(), built.nodes.end(), [&](const auto& n) { return n->name() == block; });
  if (found == built.nodes.end()) f.fail(where, fmt::format("'{}': there is no block '{}'", text, block));
  const auto& table = *f.root()["blocks"][block].as_table();
  // The rest stays whole here: a circuit block takes it as one name, even with a dot in it. Only a
  // plug-in block splits it again.
  const std::string rest = text.substr(first + 1);
  if (circuit_facts(**found)) {
    // A circuit block's .param (or element value, or N line's parameter),
    // set in its 'parameters' table under the key as written there,
    // whatever its case.
    const auto value = circuit_parameter(**found, rest);
    if (!value)
      f.fail(where, fmt::format("'{}': the netlist of {} has no .param, element or component parameter {}", text,
                                (*found)->label(), rest));
    // A key that differs only in case is reused: with Rload in the table, 'rload' sets Rload and
    // adds no second key beside it.
    std::string key = rest;
    if (const auto* given = table["parameters"].as_table())
      for (const auto& [k, v] : *given)
        if (same_in_any_case(k.str(), rest))
          key = std::string(k.str());
    return {text, *value, {"blocks", block, "parameters", key}, -1};
  }
  const auto* plugin = dynamic_cast<const plugin_node*>(found->get());
  if (!plugin) {
    // The rest is looked up as a single key, so only numbers directly in the block's table can be
    // named.
    const toml::node* n = table.get(rest);
    if (!n || !(n->is_integer() || n->is_floating_point()))
      f.fail(where, fmt::format("'{}': {} has no number '{}' in its table", text, (*found)->label(), rest));
    return {text, f.to_number(*n, text), {"blocks", block, rest}, -1};
  }
  const auto second = rest.find('.');
  const std::string parameter = rest.substr(0, second);
  const auto& d = plugin->declaration();
  const int p = d.parameter_index(parameter);
  if (p < 0)
    f.fail(where, fmt::format("'{}': {} has no parameter '{}'; its parameters are {}", text, (*found)->label(),
                              parameter, fmt::join(parameter_names(d), ", ")));
  const auto& declared = d.parameters[size_t(p)];
  const toml::node& value = *table["parameters"][parameter].node();
  // Stays 0 when no element is named, which then stands for the only element of a scalar or a
  // one-element array.
  int element = 0;
  if (second != std::string::npos) {
    const std::string e = rest.substr(second + 1);
    element = declared.element_index(e);
    if (element < 0)
      f.fail(where, fmt::format("'{}': '{}.{}' has no element '{}'; its elements are {}", text, block, parameter, e,
                                fmt::join(element_names(declared), ", ")));
    // A table names its elements by key. One that is left out has its declared default as nominal,
    // and set_model_number adds the key later.
    if (const auto* elements = value.as_table()) {
      const toml::node* v = elements->get(e);
      const auto& fallback = declared.elements[size_t(element)].default_value;
      if (v && (v->is_integer() || v->is_floating_point()))
        return {text, f.to_number(*v, text), {"blocks", block, "parameters", parameter, e}, -1};
      if (!v && fallback) return {text, *fallback, {"blocks", block, "parameters", parameter, e}, -1};
      f.fail(where, fmt::format("'{}' is no number in the model", text));
    }
  }
  if (value.is_integer() || value.is_floating_point()) {
    // A plain number counts as element 0 only; naming a later element falls through to the failure
    // at the end.
    if (element == 0) return {text, f.to_number(value, text), {"blocks", block, "parameters", parameter}, -1};
  } else if (const auto* a = value.as_array()) {
    if (second == std::string::npos && a->size() != 1)
      f.fail(where, fmt::format("'{}' is a vector: name one element, {}", text, fmt::join(element_names(declared), ", ")));
    // The bound is the array as written, not the declared elements. The keys stop at the parameter
    // and the index does the rest: the third element of [1, 2, 5] gives index 2.
    if (size_t(element) < a->size() && ((*a)[size_t(element)].is_integer() || (*a)[size_t(element)].is_floating_point()))
      return {text, f.to_number((*a)[size_t(element)], text), {"blocks", block, "parameters", parameter}, element};
  }
  f.fail(where, fmt::format("'{}' is no number in the model", text));
}

// Follows all keys but the last through nested tables, then sets the number under the last key or
// at `index` in its array. `number` must fit this file's layout, since that array is taken as
// present.
void set_model_number(toml_file& f, const model_number& number, double value) {
  toml::table* t = &f.root();
  for (size_t k = 0; k + 1 < number.keys.size(); ++k) {
    // Without the new table the next line would yield null, and the step after it would go through
    // that pointer.
    if (!t->get_as<toml::table>(number.keys[k])) t->insert_or_assign(number.keys[k], toml::table{});  // a subsystem's first override
    t = t->get_as<toml::table>(number.keys[k]);
  }
  const std::string& last = number.keys.back();
  toml::node* old = number.index < 0 ? t->get(last) : t->get_as<toml::array>(last)->get(size_t(number.index));
  // Only a floating-point node is written in place. An integer node such as 3 could not hold 2.5,
  // so it is replaced below by a floating-point one.
  if (auto* floating = old ? old->as_floating_point() : nullptr) {
    floating->get() = value;  // keeps its place in the file for messages
  } else if (number.index < 0) {
    t->insert_or_assign(last, value);
  } else {
    auto& a = *t->get_as<toml::array>(last);
    a.replace(a.cbegin() + number.index, value);
  }
}

}  // namespace capfront::blocks
