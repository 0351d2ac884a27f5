// Expressions of a netlist as trees: {braced} and 'quoted' values, .param
// and .func bodies, and the B, E and G sources' expressions of node
// voltages, branch currents and time. The grammar is SPICE's (ngspice's
// functions and operators); a tree evaluates its value together with its
// partial derivatives by the chain rule, which the Jacobian of a
// behavioural source takes as they are.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace capfront::circuit {

struct expression_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class expression;

// .func NAME(args) {body}: the body with its arguments as leaves.
struct user_function {
  std::vector<std::string> arguments;
  std::shared_ptr<const expression> body;
};

// What the names in an expression mean while it is parsed.
struct expression_names {
  // A parameter's value; nothing for a name that is none (an error).
  std::function<std::optional<double>(const std::string&)> parameter;
  // .func definitions by name; may be null.
  const std::map<std::string, user_function>* functions = nullptr;
  // The arguments of the .func whose body this is; may be null.
  const std::vector<std::string>* arguments = nullptr;
  // Where signals may be read (a behavioural source): the name of the
  // unknown that v(node) and i(element) stand for ("v(x1.mid)",
  // "i(v.x1.vsense)"). Null elsewhere: a .param value reads no signal.
  std::function<std::string(const std::string& node)> node;
  std::function<std::string(const std::string& element)> branch;
};

class expression {
 public:
  // The unknowns the expression reads, by name ("v(out)", "i(v1)") and
  // "time", in the order the gradient gives their partials.
  const std::vector<std::string>& signals() const { return signals_; }
  bool constant() const { return signals_.empty(); }
  const std::string& text() const { return text_; }

  // The value at `x` (one value per signal) and, when `gradient` is not
  // empty, its partials. `scratch` holds scratch_size() doubles.
  double evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> scratch) const;
  std::size_t scratch_size() const { return nodes_.size() * (1 + signals_.size()); }
  // The value of a constant expression (nothing read). Throws expression_error
  // when it is not finite.
  double value() const;

  struct node {
    int op = 0;
    double number = 0.0;  // a constant; the index of a signal or an argument
    int a = -1, b = -1, c = -1;
  };

 private:
  friend class expression_parser;
  std::vector<node> nodes_;  // children before parents; the root last
  std::vector<std::string> signals_;
  std::string text_;
};

// Throws expression_error naming what is wrong and the text.
expression parse_expression(const std::string& text, const expression_names& names);

}  // namespace capfront::circuit
