/*
 * Turns the netlist's .model cards into a map of checked parameter values, then answers lookups
 * from elements by walking outward through the subcircuit scopes. The constructor does the
 * checking up front, so a bad card stops elaboration even when no element names it. Lookup and
 * constructor share one key format, scope then slash then name, and must keep to it together. An
 * element's own parameters go through the same steps against the instance table: find the row,
 * check the range, set the value.
 */
#include "device_models.h"

#include "circuit.h"

#include <fmt/format.h>

namespace capfront::circuit {

namespace {

std::string at(const source_location& where) { return where.prefix(); }

// The top scope is the empty string, so a top-level card dx is stored as "/dx" and one read inside
// x1.x2 as "x1.x2/dx".
std::string key(const std::string& scope, const std::string& name) { return scope + "/" + name; }

// The scope around "x1.x2": "x1"; around "x1": the top.
std::string outer(const std::string& scope) {
  const auto dot = scope.rfind('.');
  return dot == std::string::npos ? "" : scope.substr(0, dot);
}

}  // namespace

model_library::model_library(const netlist& n) {
  for (const auto& card : n.models) {
    const device_type* type = find_model_type(card.type);
    if (!type)
      throw elaboration_error(at(card.where) + fmt::format(".model {}: unknown type '{}' (the types are {})", card.name,
                                                           card.type, model_type_names()));
    device_values values(type->model_parameters);
    for (std::size_t k = 0; k < card.parameters.size(); ++k) {
      const auto& [name, value] = card.parameters[k];
      const auto row = find_parameter(type->model_parameters, name);
      if (!row)
        throw elaboration_error(at(card.parameter_where[k]) +
                                fmt::format(".model {}: a {} model has no parameter '{}'; its parameters are {}", card.name,
                                            card.type, name, parameter_names(type->model_parameters)));
      const auto& spec = type->model_parameters[*row];
      if (!in_range(spec, value))
        throw elaboration_error(at(card.parameter_where[k]) + ".model " + card.name + ": " + range_error(spec, value));
      values.set(*row, value);
    }
    // emplace leaves an existing entry alone, so on a duplicate the place returned is the earlier
    // card, which the message cites. The stored card pointer refers into the netlist, which must
    // therefore outlive the library.
    const auto [place, fresh] = models_.emplace(key(card.scope, card.name), model{type, std::move(values), &card});
    if (!fresh)
      throw elaboration_error(at(card.where) + fmt::format(".model {} is already defined at {}", card.name,
                                                           place->second.card->where.text()));
  }
}

const model_library::model& model_library::find(const element& e) const {
  // For an element in "x1.x2" the scopes tried are "x1.x2", "x1" and the top. The nearest name
  // wins even when its type does not suit the element: that throws instead of looking further out.
  for (std::string scope = e.model_scope;; scope = outer(scope)) {
    if (const auto found = models_.find(key(scope, e.model)); found != models_.end()) {
      const auto& m = found->second;
      if (m.type->letter != e.kind)
        throw elaboration_error(at(e.where) + fmt::format("{}: model {} is a {} model, which a {} line cannot use (a {} "
                                                          "line can)",
                                                          e.name, e.model, m.type->model_type, e.kind, m.type->letter));
      return m;
    }
    // Tested after the lookup so that the top itself is searched. The scope outside the top is
    // again the top, so without this break the loop would not end.
    if (scope.empty()) break;
  }
  throw elaboration_error(at(e.where) + fmt::format("{}: no .model {} in the netlist", e.name, e.model));
}

device_values instance_values(const element& e, const device_type& type) {
  device_values values(type.instance_parameters);
  for (const auto& [name, value] : e.parameters) {
    const auto row = find_parameter(type.instance_parameters, name);
    if (!row)
      throw elaboration_error(at(e.where) + fmt::format("{}: a {} line has no parameter '{}'; its parameters are {}", e.name,
                                                        type.letter, name, parameter_names(type.instance_parameters)));
    const auto& spec = type.instance_parameters[*row];
    if (!in_range(spec, value)) throw elaboration_error(at(e.where) + e.name + ": " + range_error(spec, value));
    values.set(*row, value);
  }
  return values;
}

}  // namespace capfront::circuit
