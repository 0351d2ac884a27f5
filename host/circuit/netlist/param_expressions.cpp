/*
 * Keeps parameters as text until a value is asked for, then parses and evaluates the text. Names
 * inside it come back through value(), so evaluation recurses along the chain of parameters, with
 * evaluating_ holding those under way and each result kept in its entry. Functions are parsed when
 * they are defined.
 */
#include "param_expressions.h"

#include "quoted.h"

#include <algorithm>
#include <cctype>

namespace capfront::circuit {

namespace {
// Words the expression language keeps for itself.
const std::set<std::string> reserved = {"time", "pi", "e", "v", "i", "temper", "hertz", "and", "or", "not", "div", "mod"};
}  // namespace

bool parameter_scope::valid_name(const std::string& name) {
  return !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }) &&
         !reserved.contains(name);
}

void parameter_scope::declare(const std::string& name, const std::string& text) {
  if (!valid_name(name)) throw expression_error(quoted_prefix(name) + " cannot name a parameter");
  // Replaces an earlier entry and its stored value, but values already computed from the old one
  // stay as they are.
  entries_[name] = {text, std::nullopt};
}

void parameter_scope::set(const std::string& name, double value) { entries_[name] = {"", value}; }

std::optional<double> parameter_scope::value(const std::string& name) const {
  const auto found = entries_.find(name);
  // The outer scope evaluates its own text, so a parameter found there does not see names of this
  // scope.
  if (found == entries_.end()) return outer_ ? outer_->value(name) : std::nullopt;
  const entry& e = found->second;
  if (e.value) return e.value;
  // The message starts at the repeated name: with a using b, b using c and c using b, it reads "b
  // -> c -> b" and leaves out a.
  if (const auto loop = std::find(evaluating_.begin(), evaluating_.end(), name); loop != evaluating_.end()) {
    std::string chain;
    for (auto k = loop; k != evaluating_.end(); ++k) chain += *k + " -> ";
    throw expression_error("the parameters depend on each other in a cycle: " + chain + name);
  }
  if (evaluating_.size() >= 1000)
    throw expression_error("'" + name + "' depends on a chain of more than 1000 parameters, each using the next");
  evaluating_.push_back(name);
  try {
    e.value = evaluate(e.text);
  } catch (...) {
    // Without this a failed name would stay in the chain and its next request would be reported as
    // a cycle.
    evaluating_.pop_back();
    throw;
  }
  evaluating_.pop_back();
  return e.value;
}

void parameter_scope::define_function(const std::string& name, std::vector<std::string> arguments,
                                      const std::string& body) {
  if (!valid_name(name)) throw expression_error(quoted_prefix(name) + " cannot name a function");
  for (const auto& a : arguments)
    if (!valid_name(a)) throw expression_error(quoted_prefix(a) + " cannot name an argument of " + escaped_prefix(name) + "()");
  expression_names n = names();
  // Points at the local vector, so parsing must be over before the arguments are moved below.
  n.arguments = &arguments;
  auto body_tree = std::make_shared<const expression>(parse_expression(body, n));
  functions_[name] = {std::move(arguments), std::move(body_tree)};
}

parameter_scope::parameter_scope(const parameter_scope* outer) : outer_(outer) {
  if (outer_) functions_ = outer_->functions_;
}

expression_names parameter_scope::names() const {
  expression_names n;
  // The names refer to this scope by pointer and must not outlive it.
  n.parameter = [this](const std::string& name) { return value(name); };
  n.functions = &functions_;
  return n;
}

double parameter_scope::evaluate(const std::string& text) const { return parse_expression(text, names()).value(); }

expression parameter_scope::parse(const std::string& text, std::function<std::string(const std::string&)> node,
                                  std::function<std::string(const std::string&)> branch) const {
  expression_names n = names();
  n.node = std::move(node);
  n.branch = std::move(branch);
  return parse_expression(text, n);
}

std::map<std::string, double> parameter_scope::own_values() const {
  std::map<std::string, double> values;
  // The name is an entry of this scope, so value() returns a number or throws, never nothing.
  for (const auto& [name, e] : entries_) values[name] = *value(name);
  return values;
}

}  // namespace capfront::circuit
