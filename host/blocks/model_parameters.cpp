/*
 * Evaluates the expressions through which a model's parameters depend on one another and through
 * which other entries use them. evaluate_parameters turns the parameters table into plain numbers,
 * which evaluate_use then takes to compute an entry written as a table with the single key 'expr'.
 * parameter_places needs no values: it walks a table for such entries and gives each one's keys
 * with the parameters behind it, direct or indirect. The parsing is muParser's, and each parser
 * lives only for one call.
 */
#include "model_parameters.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <muParser.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace capfront::blocks {
namespace {

// A parser that knows every parameter's name (bound to `values`) and pi.
struct parameter_parser {
  mu::Parser p;
  // muParser keeps the address of each element, so this vector gets its full size before DefineVar
  // and must not be resized afterwards.
  std::vector<double> values;
  std::vector<std::string> names;
  explicit parameter_parser(const toml::table* parameters) {
    if (parameters)
      for (const auto& [key, value] : *parameters) names.emplace_back(key.str());
    values.assign(names.size(), 0.0);
    // As a constant, pi is not among the variables that GetUsedVar reports, so it never looks like
    // a dependency.
    p.DefineConst("pi", std::numbers::pi);
    for (size_t i = 0; i < names.size(); ++i) p.DefineVar(names[i], &values[i]);
  }
  // The parameters the text names; fails at `where` on a syntax error or an unknown name.
  std::vector<std::string> used(const toml_file& f, const toml::node& where, const std::string& text) {
    try {
      p.SetExpr(text);
      std::vector<std::string> out;
      for (const auto& [name, address] : p.GetUsedVar()) out.push_back(name);
      return out;
    } catch (const mu::Parser::exception_type& e) {
      f.fail(where, fmt::format("expression '{}': {}", text, e.GetMsg()));
    }
  }
  // Copies `known` into the bound values first. A name missing from `known` keeps what its slot
  // held, 0.0 at the start, so callers must have every name the text uses ready.
  double evaluate(const toml_file& f, const toml::node& where, const std::string& text, const parameter_values& known) {
    for (size_t i = 0; i < names.size(); ++i)
      if (const auto it = known.find(names[i]); it != known.end()) values[i] = it->second;
    try {
      p.SetExpr(text);
      return p.Eval();
    } catch (const mu::Parser::exception_type& e) {
      f.fail(where, fmt::format("expression '{}': {}", text, e.GetMsg()));
    }
  }
};

const std::string& expression_text(const toml_file& f, const toml::node& use) {
  if (!use.is_string()) f.fail(use, "'expr' is an expression of the model's parameters, written as a string");
  return use.as_string()->get();
}

}  // namespace

// Overrides and plain numbers are settled first, then expressions in order of need. With kp = 2
// and ki = "kp/4", ki waits for kp and becomes 0.5.
parameter_values evaluate_parameters(const toml_file& f, const toml::table* parameters,
                                     const parameter_values& overrides) {
  parameter_values values;
  if (!parameters) {
    if (!overrides.empty()) f.fail(fmt::format("there is no parameter '{}'", overrides.begin()->first));
    return values;
  }
  for (const auto& [name, v] : overrides)
    if (!parameters->contains(name)) f.fail(*parameters, fmt::format("there is no parameter '{}'", name));
  parameter_parser parser(parameters);
  // What each expression needs; numbers and overrides need nothing.
  std::map<std::string, std::vector<std::string>> needs;
  for (const auto& [key, value] : *parameters) {
    const std::string name(key.str());
    // An overridden expression is not even parsed, so its dependencies vanish. With a = "b+1", b =
    // "a*2" and a overridden to 3, there is no cycle and b is 6.
    if (overrides.contains(name)) {
      values[name] = overrides.at(name);
    } else if (value.is_integer() || value.is_floating_point()) {
      values[name] = f.to_finite_number(value, fmt::format("parameter '{}'", name));
    } else if (value.is_string()) {
      needs[name] = parser.used(f, value, value.as_string()->get());
    } else {
      f.fail(value, fmt::format("parameter '{}' is a number or an expression (a string) of other parameters", name));
    }
  }
  // Depth-first, in the order written: a name met again on the path is a cycle.
  std::vector<std::string> path;
  const auto resolve = [&](const auto& self, const std::string& name) -> void {
    // Past this line the name is an expression, so needs.at finds it: the loop above put each name
    // of the table in either `values` or `needs`.
    if (values.contains(name)) return;
    if (const auto at = std::find(path.begin(), path.end(), name); at != path.end()) {
      // The path may lead into the cycle from outside, so the message starts at the first meeting:
      // path c, a, b and then a again gives a -> b -> a.
      std::vector<std::string> cycle(at, path.end());
      cycle.push_back(name);
      f.fail(*parameters->get(name), fmt::format("the parameters depend on one another in a cycle: {}",
                                                 fmt::join(cycle, " -> ")));
    }
    path.push_back(name);
    for (const auto& n : needs.at(name)) {
      if (!parameters->contains(n))
        f.fail(*parameters->get(name), fmt::format("parameter '{}' uses '{}', which is no parameter", name, n));
      self(self, n);
    }
    // Taken off once its needs are met, so that two expressions sharing a parameter are not
    // mistaken for a cycle.
    path.pop_back();
    const toml::node& where = *parameters->get(name);
    const double v = parser.evaluate(f, where, where.as_string()->get(), values);
    // Refused at the parameter that produced it, before an expression using it can carry the
    // infinity or NaN further.
    if (!std::isfinite(v)) f.fail(where, fmt::format("parameter '{}' is {}, not a finite number", name, v));
    values[name] = v;
  };
  for (const auto& [name, used] : needs) resolve(resolve, name);
  return values;
}

// Follows expressions through the table with a list of pending names. For "2*ki" with ki = "kp/4"
// and kp = 2 the result is ki and kp.
std::set<std::string> parameters_used(const toml_file& f, const toml::node& where, const std::string& text,
                                      const toml::table* parameters) {
  parameter_parser parser(parameters);
  std::set<std::string> all;
  std::vector<std::string> pending = parser.used(f, where, text);
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    // A name already seen is not expanded again, which also ends the loop when parameters form a
    // cycle.
    if (!all.insert(name).second) continue;
    const toml::node* v = parameters ? parameters->get(name) : nullptr;
    if (v && v->is_string())
      for (auto& n : parser.used(f, *v, v->as_string()->get())) pending.push_back(n);
  }
  return all;
}

// Gives the node under 'expr' when that is the table's only key, else null. Whether it is a string
// is left to expression_text.
const toml::node* parameter_use(const toml::node& node) {
  const auto* t = node.as_table();
  if (!t || t->size() != 1) return nullptr;
  return t->get("expr");
}

// `use` must be a node for which parameter_use is not null. The table built here only passes on
// the names; the numbers reach the parser through `values`.
double evaluate_use(const toml_file& f, const toml::node& use, const parameter_values& values) {
  const toml::node& text = *parameter_use(use);
  toml::table names;
  for (const auto& [name, v] : values) names.insert(name, v);
  parameter_parser parser(&names);
  return parser.evaluate(f, text, expression_text(f, text), values);
}

namespace {

void places_in(const toml_file& f, const toml::node& n, std::vector<std::string>& keys, const toml::table* parameters,
               std::vector<parameter_place>& out) {
  // Tested before the table case, because a use is itself a table and would otherwise be walked as
  // one.
  if (const auto* use = parameter_use(n)) {
    out.push_back({keys, parameters_used(f, *use, expression_text(f, *use), parameters)});
  } else if (const auto* t = n.as_table()) {
    for (const auto& [key, value] : *t) {
      keys.emplace_back(key.str());
      places_in(f, value, keys, parameters, out);
      keys.pop_back();
    }
  } else if (const auto* a = n.as_array()) {
    // Elements add no key, so two expressions in one array give two entries with the same keys.
    for (const auto& e : *a) places_in(f, e, keys, parameters, out);  // the array is the place
  }
}

}  // namespace

// The keys start empty, so each path is relative to `t`.
std::vector<parameter_place> parameter_places(const toml_file& f, const toml::table& t, const toml::table* parameters) {
  std::vector<parameter_place> out;
  std::vector<std::string> keys;
  places_in(f, t, keys, parameters, out);
  return out;
}

}  // namespace capfront::blocks
