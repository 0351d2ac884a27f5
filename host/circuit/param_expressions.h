// {expressions} in a netlist, evaluated with muparser over the .param values:
// the usual functions, pi, and SPICE numbers with their scale factors.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace mu {
class Parser;
}

namespace capfront::circuit {

struct expression_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class expression_evaluator {
 public:
  expression_evaluator();
  ~expression_evaluator();
  expression_evaluator(const expression_evaluator&) = delete;
  expression_evaluator& operator=(const expression_evaluator&) = delete;

  // Throws expression_error when `name` cannot name a parameter.
  void define(const std::string& name, double value);
  // Throws expression_error with muparser's message, or naming the unknown
  // parameter.
  double evaluate(const std::string& expression);
  const std::map<std::string, double>& values() const { return values_; }

 private:
  std::unique_ptr<mu::Parser> parser_;
  std::map<std::string, double> values_;  // nodes stay put: muparser holds their addresses
};

}  // namespace capfront::circuit
