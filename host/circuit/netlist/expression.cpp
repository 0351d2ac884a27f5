/*
 * Turns the text of an expression into a flat list of nodes and evaluates that list in one forward
 * pass. The parser descends by precedence, from the ternary down to numbers, names and calls, and
 * appends a node only after its operands, so a child's index is lower than its parent's.
 * Parameters are folded into constants and .func bodies are copied in while parsing, which leaves
 * signals as the inputs that vary. Evaluation relies on the child-first order: it fills a value
 * and a row of partials per node in the caller's scratch space, without recursion.
 */
#include "expression.h"

#include "quoted.h"
#include "spice_number.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace capfront::circuit {

namespace {

// Stored as a plain int in expression::node. For the two function kinds, the node's number is the
// index into the matching table below, so parser and evaluator must share those tables.
enum op : int {
  constant, signal, argument, negate, logical_not, add, subtract, multiply, divide, modulo, power,
  less, less_equal, greater, greater_equal, equal, not_equal, logical_and, logical_or, select, unary_function,
  binary_function
};

// A function of one argument: its value and its derivative.
struct unary {
  const char* name;
  double (*f)(double);
  double (*df)(double);
};
// Exactly at zero the step is one half; its derivative is taken as zero everywhere, the jump
// included.
double step(double x) { return x > 0 ? 1.0 : x < 0 ? 0.0 : 0.5; }
double zero(double) { return 0.0; }
double sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
// Looked up by lower-case name. Both "ln" and "log" are the natural logarithm, "log10" the decimal
// one. Functions with jumps or flat pieces give slope 0 there, and at a kink one fixed choice is
// made: abs has slope 0 at 0, u2 has slope 0 at both 0 and 1.
const unary unary_functions[] = {
    {"sin", [](double x) { return std::sin(x); }, [](double x) { return std::cos(x); }},
    {"cos", [](double x) { return std::cos(x); }, [](double x) { return -std::sin(x); }},
    {"tan", [](double x) { return std::tan(x); }, [](double x) { return 1.0 + std::tan(x) * std::tan(x); }},
    {"asin", [](double x) { return std::asin(x); }, [](double x) { return 1.0 / std::sqrt(1.0 - x * x); }},
    {"acos", [](double x) { return std::acos(x); }, [](double x) { return -1.0 / std::sqrt(1.0 - x * x); }},
    {"atan", [](double x) { return std::atan(x); }, [](double x) { return 1.0 / (1.0 + x * x); }},
    {"arctan", [](double x) { return std::atan(x); }, [](double x) { return 1.0 / (1.0 + x * x); }},
    {"sinh", [](double x) { return std::sinh(x); }, [](double x) { return std::cosh(x); }},
    {"cosh", [](double x) { return std::cosh(x); }, [](double x) { return std::sinh(x); }},
    {"tanh", [](double x) { return std::tanh(x); }, [](double x) { return 1.0 - std::tanh(x) * std::tanh(x); }},
    {"asinh", [](double x) { return std::asinh(x); }, [](double x) { return 1.0 / std::sqrt(x * x + 1.0); }},
    {"acosh", [](double x) { return std::acosh(x); }, [](double x) { return 1.0 / std::sqrt(x * x - 1.0); }},
    {"atanh", [](double x) { return std::atanh(x); }, [](double x) { return 1.0 / (1.0 - x * x); }},
    {"exp", [](double x) { return std::exp(x); }, [](double x) { return std::exp(x); }},
    {"ln", [](double x) { return std::log(x); }, [](double x) { return 1.0 / x; }},
    {"log", [](double x) { return std::log(x); }, [](double x) { return 1.0 / x; }},
    {"log10", [](double x) { return std::log10(x); }, [](double x) { return 1.0 / (x * std::numbers::ln10); }},
    {"sqrt", [](double x) { return std::sqrt(x); }, [](double x) { return 0.5 / std::sqrt(x); }},
    {"abs", [](double x) { return std::abs(x); }, sign},
    {"sgn", sign, zero},
    {"floor", [](double x) { return std::floor(x); }, zero},
    {"ceil", [](double x) { return std::ceil(x); }, zero},
    {"int", [](double x) { return std::trunc(x); }, zero},
    {"nint", [](double x) { return std::nearbyint(x); }, zero},
    {"u", step, zero},
    {"u2", [](double x) { return std::clamp(x, 0.0, 1.0); }, [](double x) { return x > 0 && x < 1 ? 1.0 : 0.0; }},
    {"uramp", [](double x) { return x > 0 ? x : 0.0; }, [](double x) { return x > 0 ? 1.0 : 0.0; }},
};

// A function of two arguments: its value and both partials.
struct binary {
  const char* name;
  double (*f)(double, double);
  double (*dx)(double, double);
  double (*dy)(double, double);
};
// y = 0 is caught first because at x = 0 the formula would be 0 times infinity, which is NaN.
double pow_dx(double x, double y) { return y == 0.0 ? 0.0 : y * std::pow(x, y - 1.0); }
// The logarithm has no real value for negative x and is infinite at 0, so the partial is taken as
// 0 for x <= 0.
double pow_dy(double x, double y) { return x > 0.0 ? std::log(x) * std::pow(x, y) : 0.0; }
// Of two equal arguments, min and max give the whole slope to the first, so the partials still add
// up to 1. atan2 takes y first, and its dx entry is therefore the partial by y.
const binary binary_functions[] = {
    {"pow", [](double x, double y) { return std::pow(x, y); }, pow_dx, pow_dy},
    {"pwr", [](double x, double y) { return std::pow(std::abs(x), y); },
     [](double x, double y) { return sign(x) * pow_dx(std::abs(x), y); },
     [](double x, double y) { return pow_dy(std::abs(x), y); }},
    {"min", [](double x, double y) { return std::min(x, y); }, [](double x, double y) { return x <= y ? 1.0 : 0.0; },
     [](double x, double y) { return x <= y ? 0.0 : 1.0; }},
    {"max", [](double x, double y) { return std::max(x, y); }, [](double x, double y) { return x >= y ? 1.0 : 0.0; },
     [](double x, double y) { return x >= y ? 0.0 : 1.0; }},
    {"atan2", [](double y, double x) { return std::atan2(y, x); },
     [](double y, double x) { return x / (x * x + y * y); }, [](double y, double x) { return -y / (x * x + y * y); }},
};

// The constants the language names itself: exact to the last bit.
const std::map<std::string, double> named_constants = {{"pi", std::numbers::pi}, {"e", std::numbers::e}};

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// Serves one text only: parse moves the finished tree out. Each grammar method starts at j_,
// leaves it after what it consumed and returns the index of the node that stands for it.
class expression_parser {
 public:
  expression_parser(const std::string& text, const expression_names& names) : text_(text), names_(names) {
    e_.text_ = text;
  }

  expression parse() {
    skip();
    if (j_ == text_.size()) fail("it is empty");
    ternary();
    skip();
    // Anything left over is an error rather than ignored: "pi 2" stops at the 2, position 4
    // counted from 1.
    if (j_ != text_.size()) fail("unexpected '" + escaped_prefix(text_.substr(j_, 1)) + "' at position " + std::to_string(j_ + 1));
    return std::move(e_);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw expression_error("bad expression " + escaped_prefix("{" + text_ + "}") + ": " + what);
  }
  void skip() {
    while (j_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[j_]))) ++j_;
  }
  bool take(std::string_view s) {
    skip();
    // compare cuts its range at the end of the text, so a token longer than what remains simply
    // does not match. The white space stays skipped even then.
    if (text_.compare(j_, s.size(), s) != 0) return false;
    j_ += s.size();
    return true;
  }
  void expect(char c) {
    if (!take(std::string_view(&c, 1)))
      fail(j_ < text_.size() ? "expected '" + std::string(1, c) + "' at position " + std::to_string(j_ + 1)
                             : "missing '" + std::string(1, c) + "' at the end");
  }
  // Operands are passed as indices already pushed, which keeps children ahead of parents. Callers
  // hold indices, not references, because push_back may move the nodes.
  int push(int op, int a = -1, int b = -1, int c = -1, double number = 0.0) {
    // .func bodies inlined into each other can double an expression per level.
    if (e_.nodes_.size() >= 1000000) fail("more than a million operations (functions calling functions?)");
    e_.nodes_.push_back({op, number, a, b, c});
    return static_cast<int>(e_.nodes_.size()) - 1;
  }
  // A signal read twice gets two leaves but one entry in signals_, so v(a)*v(a) has a single
  // partial that collects both contributions.
  int signal_leaf(const std::string& name) {
    auto& s = e_.signals_;
    auto found = std::find(s.begin(), s.end(), name);
    if (found == s.end()) found = s.insert(s.end(), name);
    return push(signal, -1, -1, -1, static_cast<double>(found - s.begin()));
  }

  // Each nesting (a parenthesis, an argument, a prefix) goes through here:
  // a bound keeps a hostile text from exhausting the stack.
  struct nesting {
    // ternary and prefixed each hold one of these, so a pair of parentheses costs two levels: 249
    // nested pairs reach depth 500 and pass, one more pair fails.
    expression_parser& p;
    explicit nesting(expression_parser& parser) : p(parser) {
      if (++p.depth_ > 500) p.fail("nested more than 500 deep");
    }
    ~nesting() { --p.depth_; }
  };

  // Both branches call ternary again, so a ? b : c ? d : e groups as a ? b : (c ? d : e). The
  // condition is parsed one level lower and needs parentheses to hold a ternary itself.
  int ternary() {
    const nesting guard(*this);
    const int condition = logical(0);
    if (!take("?")) return condition;
    const int yes = ternary();
    expect(':');
    const int no = ternary();
    return push(select, condition, yes, no);
  }
  // || then &&, then comparisons.
  int logical(int level) {
    // Level 0 is ||, level 1 is && and level 2 hands over to comparisons, so a || b && c becomes a
    // || (b && c).
    if (level == 2) return comparison();
    int left = logical(level + 1);
    const char* token = level == 0 ? "||" : "&&";
    while (take(token)) left = push(level == 0 ? logical_or : logical_and, left, logical(level + 1));
    return left;
  }
  int comparison() {
    const int left = sum();
    // Two-character tokens come first; otherwise "<=" would be taken as "<" and leave a stray "=".
    // At most one comparison is read per operand, so a < b < c is an error unless parenthesised.
    static const std::pair<const char*, int> ops[] = {{"==", equal},      {"!=", not_equal}, {"<>", not_equal},
                                                      {"<=", less_equal}, {">=", greater_equal}, {"<", less},
                                                      {">", greater}};
    for (const auto& [token, o] : ops)
      if (take(token)) return push(o, left, sum());
    return left;
  }
  int sum() {
    int left = product();
    for (;;) {
      // Looping with the result as the new left operand groups from the left: 8 - 3 - 2 is (8 - 3)
      // - 2 = 3.
      if (take("+")) left = push(add, left, product());
      else if (take("-")) left = push(subtract, left, product());
      else return left;
    }
  }
  int product() {
    int left = prefixed();
    for (;;) {
      skip();
      if (text_.compare(j_, 2, "**") == 0) return left;  // a power, not a product
      if (take("*")) left = push(multiply, left, prefixed());
      else if (take("/")) left = push(divide, left, prefixed());
      else if (take("%")) left = push(modulo, left, prefixed());
      else return left;
    }
  }
  // Unary minus binds looser than a power: -2^2 is -4.
  int prefixed() {
    const nesting guard(*this);
    if (take("-")) return push(negate, prefixed());
    if (take("+")) return prefixed();
    skip();
    // "!=" is left alone here because it is a comparison, not a negation.
    if (j_ < text_.size() && text_[j_] == '!' && (j_ + 1 == text_.size() || text_[j_ + 1] != '='))
      return ++j_, push(logical_not, prefixed());
    const int base = primary();
    // The exponent is parsed by prefixed, which allows a sign (2^-1 is 0.5) and groups powers from
    // the right: 2^3^2 is 2^9 = 512.
    if (take("**") || take("^")) return push(power, base, prefixed());
    return base;
  }

  int primary() {
    skip();
    if (j_ == text_.size()) fail("unexpected end of expression");
    const char c = text_[j_];
    if (c == '(') {
      ++j_;
      const int inner = ternary();
      expect(')');
      return inner;
    }
    // Tested before names, since name_char also accepts digits and would read "10" as a name.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const auto number = scan_spice_number(std::string_view(text_).substr(j_));
      if (!number) fail("bad number at position " + std::to_string(j_ + 1));
      j_ += number->length;
      return push(constant, -1, -1, -1, number->value);
    }
    if (!name_char(c)) fail("unexpected '" + escaped_prefix(std::string(1, c)) + "' at position " + std::to_string(j_ + 1));
    const std::size_t start = j_;
    while (j_ < text_.size() && name_char(text_[j_])) ++j_;
    std::string name = text_.substr(start, j_ - start);
    // Names are compared in lower case from here on, so functions, parameters and arguments must
    // be supplied under lower-case names.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    skip();
    if (j_ < text_.size() && text_[j_] == '(') return call(name);
    return named(name);
  }

  // The order decides what hides what: a .func argument hides everything else, "time" cannot be a
  // parameter, and a parameter named "pi" or "e" hides the constant. A parameter's value is copied
  // into the tree, so a changed value needs a new parse.
  int named(const std::string& name) {
    if (names_.arguments) {
      const auto& args = *names_.arguments;
      if (auto found = std::find(args.begin(), args.end(), name); found != args.end())
        return push(argument, -1, -1, -1, static_cast<double>(found - args.begin()));
    }
    if (name == "time") {
      if (!names_.node) fail("'time' is read only by B, E and G sources");
      return signal_leaf("time");
    }
    if (names_.parameter)
      if (const auto value = names_.parameter(name)) return push(constant, -1, -1, -1, *value);
    if (const auto c = named_constants.find(name); c != named_constants.end())
      return push(constant, -1, -1, -1, c->second);
    throw expression_error("unknown .param name '" + escaped_prefix(name) + "' in " + escaped_prefix("{" + text_ + "}"));
  }

  // The text of a v( or i( operand as written: up to ',' or ')'.
  std::string operand() {
    // Node and element names are scanned apart from ordinary names because they may hold
    // characters name_char rejects, such as the dot in x1.mid.
    skip();
    const std::size_t start = j_;
    while (j_ < text_.size() && text_[j_] != ',' && text_[j_] != ')' && !std::isspace(static_cast<unsigned char>(text_[j_])))
      ++j_;
    if (j_ == start) fail("a node or element name is missing at position " + std::to_string(j_ + 1));
    std::string name = text_.substr(start, j_ - start);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return name;
  }

  int call(const std::string& name) {
    ++j_;  // '('
    // Checked before .func names, so a user function called v or i is never reached. Only node is
    // tested, so whoever sets node must set branch too.
    if ((name == "v" || name == "i") && names_.node) {
      if (name == "i") {
        const int leaf = signal_leaf(names_.branch(operand()));
        expect(')');
        return leaf;
      }
      // v(a,b) becomes v(a) - v(b) on two ordinary signals, so a voltage difference needs no node
      // kind of its own and shares its signals with other reads of a or b.
      const int plus = signal_leaf(names_.node(operand()));
      if (take(",")) {
        const int minus = signal_leaf(names_.node(operand()));
        expect(')');
        return push(subtract, plus, minus);
      }
      expect(')');
      return plus;
    }
    if (name == "v" || name == "i") fail(name + "() is read only by B, E and G sources");
    std::vector<int> args;
    if (!take(")")) {
      do args.push_back(ternary());
      while (take(","));
      expect(')');
    }
    // Has to run before args is indexed, in the built-in cases as well as in inline_body.
    const auto count = [&](std::size_t n) {
      if (args.size() != n)
        fail(name + "() takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", given " +
             std::to_string(args.size()));
    };
    // User functions are searched before the tables, so a .func named like a built-in replaces it.
    if (names_.functions)
      if (auto f = names_.functions->find(name); f != names_.functions->end()) {
        count(f->second.arguments.size());
        return inline_body(*f->second.body, args);
      }
    for (const auto& u : unary_functions)
      if (name == u.name) {
        count(1);
        // The table index is found by subtracting addresses, which works only because u is a
        // reference into the table.
        return push(unary_function, args[0], -1, -1, static_cast<double>(&u - unary_functions));
      }
    for (const auto& b : binary_functions)
      if (name == b.name) {
        count(2);
        return push(binary_function, args[0], args[1], -1, static_cast<double>(&b - binary_functions));
      }
    if (name == "ternary_fcn") {
      count(3);
      return push(select, args[0], args[1], args[2]);
    }
    fail("unknown function '" + escaped_prefix(name) + "'");
  }

  // A .func body copied in with its arguments bound to the trees given.
  int inline_body(const expression& body, const std::vector<int>& args) {
    // Maps each body node to its index in this tree. For sq(v(a)+1) with the body x*x, the
    // argument is node 2, so both x leaves map to 2 and the product is pushed as node 3 with
    // operands 2 and 2. The argument's tree is shared, not copied.
    std::vector<int> at(body.nodes_.size());
    for (std::size_t k = 0; k < body.nodes_.size(); ++k) {
      auto n = body.nodes_[k];
      if (n.op == argument) {
        at[k] = args[static_cast<std::size_t>(n.number)];
        continue;
      }
      if (n.op == signal) {
        // The signal is registered again by name, since its index in the body's list need not be
        // its index here.
        at[k] = signal_leaf(body.signals_[static_cast<std::size_t>(n.number)]);
        continue;
      }
      // Children precede parents in the body, so their entries in at are already filled.
      for (int* child : {&n.a, &n.b, &n.c})
        if (*child >= 0) *child = at[*child];
      at[k] = push(n.op, n.a, n.b, n.c, n.number);
    }
    return at.back();
  }

  // References, not copies: the caller's text and names must outlive the parser, as they do in
  // parse_expression, where it is a temporary.
  const std::string& text_;
  const expression_names& names_;
  std::size_t j_ = 0;
  int depth_ = 0;
  expression e_;
};

expression parse_expression(const std::string& text, const expression_names& names) {
  return expression_parser(text, names).parse();
}

// scratch starts with one value per node, followed by one row of m partials per node: 3 nodes and
// 2 signals need 3 + 6 = 9 doubles. x and a non-empty gradient hold one entry per signal, in the
// order of signals().
double expression::evaluate(std::span<const double> x, std::span<double> gradient, std::span<double> scratch) const {
  const std::size_t m = signals_.size();
  const bool partials = !gradient.empty();
  double* value = scratch.data();
  double* grad = scratch.data() + nodes_.size();  // node k's partials at k * m
  for (std::size_t k = 0; k < nodes_.size(); ++k) {
    const node& n = nodes_[k];
    const double a = n.a >= 0 ? value[n.a] : 0.0, b = n.b >= 0 ? value[n.b] : 0.0;
    double* g = grad + k * m;
    const double* ga = n.a >= 0 ? grad + n.a * m : nullptr;
    const double* gb = n.b >= 0 ? grad + n.b * m : nullptr;
    // d(node) = ca * d(a) + cb * d(b)
    double v = 0.0, ca = 0.0, cb = 0.0;
    switch (n.op) {
      // Qualified because inside this class the bare name constant means the member function.
      case op::constant: v = n.number; break;
      case signal: v = x[static_cast<std::size_t>(n.number)]; break;
      case argument: v = 0.0; break;  // only in a .func body, which is never evaluated alone
      case negate: v = -a, ca = -1.0; break;
      case logical_not: v = a == 0.0 ? 1.0 : 0.0; break;
      case add: v = a + b, ca = 1.0, cb = 1.0; break;
      case subtract: v = a - b, ca = 1.0, cb = -1.0; break;
      case multiply: v = a * b, ca = b, cb = a; break;
      case divide: v = a / b, ca = 1.0 / b, cb = -a / (b * b); break;
      case modulo: v = std::fmod(a, b), ca = 1.0; break;
      case power: v = std::pow(a, b), ca = pow_dx(a, b), cb = pow_dy(a, b); break;
      // Comparisons and logical operators yield 1 or 0 and leave ca and cb at 0, as they are flat
      // except at their jumps.
      case less: v = a < b; break;
      case less_equal: v = a <= b; break;
      case greater: v = a > b; break;
      case greater_equal: v = a >= b; break;
      case equal: v = a == b; break;
      case not_equal: v = a != b; break;
      case logical_and: v = a != 0.0 && b != 0.0; break;
      case logical_or: v = a != 0.0 || b != 0.0; break;
      case select: {
        // Both branches have been computed by now, but only the chosen one is copied. With x = -1,
        // x > 0 ? ln(x) : 0 still gives 0 although ln(x) is NaN.
        const int chosen = a != 0.0 ? n.b : n.c;
        v = value[chosen];
        if (partials) std::copy_n(grad + chosen * m, m, g);
        value[k] = v;
        continue;
      }
      case unary_function: {
        const auto& f = unary_functions[static_cast<std::size_t>(n.number)];
        v = f.f(a);
        if (partials) ca = f.df(a);
        break;
      }
      case binary_function: {
        const auto& f = binary_functions[static_cast<std::size_t>(n.number)];
        v = f.f(a, b);
        if (partials) ca = f.dx(a, b), cb = f.dy(a, b);
        break;
      }
    }
    value[k] = v;
    if (!partials) continue;
    for (std::size_t j = 0; j < m; ++j) {
      double d = n.op == signal && static_cast<std::size_t>(n.number) == j ? 1.0 : 0.0;
      // A zero factor is skipped, not multiplied: in u(sqrt(x)) at x = 0 the inner partial is
      // infinite, and 0 times infinity would turn the result into NaN.
      if (ga && ca != 0.0) d += ca * ga[j];
      if (gb && cb != 0.0) d += cb * gb[j];
      g[j] = d;
    }
  }
  if (partials) std::copy_n(grad + (nodes_.size() - 1) * m, m, gradient.data());
  return value[nodes_.size() - 1];
}

// Meant for trees for which constant() holds: x is passed empty, so a signal leaf would read past
// its end. A division such as 1/0 gives infinity and ends in the exception.
double expression::value() const {
  std::vector<double> scratch(scratch_size());
  const double v = evaluate({}, {}, scratch);
  if (!std::isfinite(v)) throw expression_error(escaped_prefix("{" + text_ + "}") + " is not finite");
  return v;
}

}  // namespace capfront::circuit
