// The .param values and .func definitions a netlist's expressions see: one
// scope for the top level and one per subcircuit instance, each falling
// back to the one around it. Values are evaluated when first asked for, so
// a parameter may use one written after it; a cycle is an error naming it.
#pragma once

#include "expression.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace capfront::circuit {

class parameter_scope {
 public:
  // A scope sees the functions its outer scope has when it is made.
  explicit parameter_scope(const parameter_scope* outer = nullptr);

  // name = the expression `text`, evaluated when first used. Throws
  // expression_error when `name` cannot name a parameter.
  void declare(const std::string& name, const std::string& text);
  // name = value, fixed (a .step point, a subcircuit instance's argument).
  void set(const std::string& name, double value);
  bool has_own(const std::string& name) const { return entries_.contains(name); }
  // The value, evaluating it (and what it uses) if needed. Throws
  // expression_error for a bad expression or a cycle.
  std::optional<double> value(const std::string& name) const;

  void define_function(const std::string& name, std::vector<std::string> arguments, const std::string& body);

  // {text} in this scope: a number.
  double evaluate(const std::string& text) const;
  // An expression of signals (a behavioural source) in this scope.
  expression parse(const std::string& text, std::function<std::string(const std::string&)> node,
                   std::function<std::string(const std::string&)> branch) const;

  // This scope's own values, every one evaluated.
  std::map<std::string, double> own_values() const;

  // Names that cannot be parameters: the functions and what the language reserves.
  static bool valid_name(const std::string& name);

 private:
  struct entry {
    std::string text;
    mutable std::optional<double> value;
  };
  expression_names names() const;

  const parameter_scope* outer_;
  std::map<std::string, entry> entries_;
  std::map<std::string, user_function> functions_;  // own and the outer scope's
  mutable std::vector<std::string> evaluating_;  // the chain being evaluated, for a cycle's message
};

}  // namespace capfront::circuit
