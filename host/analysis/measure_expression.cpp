/*
 * Turns the text of an expression into a tree of constant nodes, then computes its value as often
 * as asked. The reader descends through one method per level of binding, from choice() down to
 * primary(); each leaves the position just after what it read, and a null node means failure, with
 * the first error kept. Names are collected on the way. The evaluation walks the tree and asks the
 * caller's lookup for each name it meets. Both stages use the same function tables, so a call that
 * was read is also found when computed.
 */
#include "measure_expression.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

namespace capfront::analysis {

// The kind decides what is filled: value for a number, word for a name, operator or function, args
// for the operands (one for negate and invert, two for binary, three for choice). Nodes are shared
// and constant, so copies of an expression can use one tree.
struct measure_expression::node {
  enum class type { number, name, negate, invert, binary, choice, call } kind = type::number;
  double value = 0.0;
  std::string word;  // name, operator or function
  std::vector<std::shared_ptr<const node>> args;
};

namespace {

using node = measure_expression::node;
using node_ptr = std::shared_ptr<const node>;

// The point is allowed so that results such as "p.mag" can be read as one name.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// The table gives both the argument count, checked in call(), and the function itself. Lambdas are
// used because the std functions are overloaded and have no single address.
const std::map<std::string, double (*)(double)>& functions_of_one() {
  static const std::map<std::string, double (*)(double)> f = {
      {"abs", [](double x) { return std::abs(x); }},   {"sqrt", [](double x) { return std::sqrt(x); }},
      {"exp", [](double x) { return std::exp(x); }},   {"log", [](double x) { return std::log(x); }},
      {"ln", [](double x) { return std::log(x); }},    {"log10", [](double x) { return std::log10(x); }},
      {"sin", [](double x) { return std::sin(x); }},   {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},   {"atan", [](double x) { return std::atan(x); }}};
  return f;
}
const std::map<std::string, double (*)(double, double)>& functions_of_two() {
  static const std::map<std::string, double (*)(double, double)> f = {
      {"pow", [](double x, double y) { return std::pow(x, y); }},
      {"min", [](double x, double y) { return std::min(x, y); }},
      {"max", [](double x, double y) { return std::max(x, y); }}};
  return f;
}

struct reader {
  std::string_view text;
  const number_reader& number;
  std::vector<std::string>& names;
  std::size_t at = 0;
  std::string error;

  void blanks() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }
  // Matches a prefix only, so a caller must try "<=" before "<". Blanks are skipped even when the
  // operator is not there.
  bool take(std::string_view op) {
    blanks();
    if (text.substr(at, op.size()) != op) return false;
    at += op.size();
    return true;
  }
  node_ptr fail(std::string what) {
    // Only the first error is kept: callers further out may fail in turn, but the innermost
    // message tells where the trouble began.
    if (error.empty()) error = fmt::format("{} at column {} of '{}'", what, at + 1, text);
    return nullptr;
  }
  static node_ptr make(node::type kind, std::string word, std::vector<node_ptr> args, double value = 0.0) {
    auto n = std::make_shared<node>();
    n->kind = kind;
    n->value = value;
    n->word = std::move(word);
    n->args = std::move(args);
    return n;
  }
  static node_ptr binary(std::string op, node_ptr a, node_ptr b) {
    return make(node::type::binary, std::move(op), {std::move(a), std::move(b)});
  }

  node_ptr choice() {
    auto condition = either();
    if (!condition || !take("?")) return condition;
    // Both branches read a whole choice, so "a ? b : c ? d : e" groups as a ? b : (c ? d : e).
    auto yes = choice();
    if (!yes) return nullptr;
    if (!take(":")) return fail("'?' wants its ':'");
    auto no = choice();
    if (!no) return nullptr;
    return make(node::type::choice, {}, {condition, yes, no});
  }
  // next (op next)*, grouped from the left.
  node_ptr chain(node_ptr (reader::*next)(), std::initializer_list<std::string_view> ops) {
    auto a = (this->*next)();
    while (a) {
      blanks();
      if (text.substr(at, 2) == "**") break;  // a power, not a product
      auto op = std::find_if(ops.begin(), ops.end(), [&](std::string_view o) { return take(o); });
      if (op == ops.end()) break;
      auto b = (this->*next)();
      if (!b) return nullptr;
      // The result becomes the left operand of the next round: 8/4/2 is (8/4)/2 = 1.
      a = binary(std::string(*op), a, b);
    }
    return a;
  }
  node_ptr either() { return chain(&reader::both, {"||"}); }
  node_ptr both() { return chain(&reader::compared, {"&&"}); }
  // Takes at most one comparison: in "a<b<c" the second "<" is left over and reported as an error.
  node_ptr compared() {
    auto a = sum();
    if (!a) return nullptr;
    for (std::string_view op : {"<=", ">=", "==", "!=", "<", ">"})
      if (take(op)) {
        auto b = sum();
        return b ? binary(std::string(op), a, b) : nullptr;
      }
    return a;
  }
  node_ptr sum() { return chain(&reader::product, {"+", "-"}); }
  node_ptr product() { return chain(&reader::unary, {"*", "/"}); }
  // A sign binds more loosely than a power, so -2^2 is -(2^2) = -4.
  node_ptr unary() {
    if (take("-")) {
      auto a = unary();
      return a ? make(node::type::negate, {}, {a}) : nullptr;
    }
    if (take("+")) return unary();
    if (take("!")) {
      auto a = unary();
      return a ? make(node::type::invert, {}, {a}) : nullptr;
    }
    return power();
  }
  node_ptr power() {
    auto a = primary();
    if (a && (take("^") || take("**"))) {
      // Reading the exponent with unary() allows 2^-1 and groups from the right: 2^3^2 is 2^9 =
      // 512.
      auto b = unary();
      return b ? binary("^", a, b) : nullptr;
    }
    return a;
  }
  node_ptr primary() {
    blanks();
    if (at == text.size()) return fail("a value is missing");
    const char c = text[at];
    if (take("(")) {
      auto inside = choice();
      if (!inside) return nullptr;
      return take(")") ? inside : fail("'(' wants its ')'");
    }
    // Must come before the name test, since name_char() also accepts digits and the point.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return numeral();
    if (!name_char(c)) return fail(fmt::format("'{}' is out of place", c));
    const std::size_t begin = at;
    while (at < text.size() && name_char(text[at])) ++at;
    const std::string word = lower(text.substr(begin, at - begin));
    if (take("(")) return call(word);
    if (std::find(names.begin(), names.end(), word) == names.end()) names.push_back(word);
    return make(node::type::name, word, {});
  }
  // Digits, a point, an exponent, then letters (a SPICE scale, "10k").
  node_ptr numeral() {
    const std::size_t begin = at;
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) ++at;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      std::size_t k = at + 1;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
      // The exponent counts only if a digit follows; otherwise the "e" is read with the letters
      // below. "1e-3" is one number, but "1e-x" gives "1e" and then a subtraction.
      if (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
        at = k;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
      }
    }
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
    const auto word = text.substr(begin, at - begin);
    const auto value = number(word);
    if (!value) {
      // Steps back so that the column in the message is where the number starts.
      at = begin;
      return fail(fmt::format("'{}' is not a number", word));
    }
    return make(node::type::number, {}, {}, *value);
  }
  node_ptr call(const std::string& function) {
    std::vector<node_ptr> args;
    if (!take(")")) {
      do {
        auto a = choice();
        if (!a) return nullptr;
        args.push_back(a);
      } while (take(","));
      if (!take(")")) return fail(fmt::format("{}( wants its ')'", function));
    }
    // 0 marks an unknown function. The count must match exactly, so max(1,2,3) is refused.
    const std::size_t wanted = functions_of_one().contains(function)   ? 1
                               : functions_of_two().contains(function) ? 2
                                                                       : 0;
    if (wanted == 0) return fail(fmt::format("'{}' is no function", function));
    if (args.size() != wanted)
      return fail(fmt::format("{}() takes {} argument{}", function, wanted, wanted == 1 ? "" : "s"));
    return make(node::type::call, function, std::move(args));
  }
};

struct evaluation {
  const measure_expression::lookup& value_of;
  std::string failure;

  double operator()(const node& n) {
    // After a failure the remaining nodes give 0 without being computed; evaluate() drops that
    // value and returns the reason.
    if (!failure.empty()) return 0.0;
    switch (n.kind) {
      case node::type::number: return n.value;
      case node::type::name: {
        const auto v = value_of(n.word);
        if (!v) failure = fmt::format("'{}' is no earlier measurement", n.word);
        else if (std::isnan(*v)) failure = fmt::format("it reads '{}', which failed", n.word);
        return v.value_or(0.0);
      }
      case node::type::negate: return -(*this)(*n.args[0]);
      case node::type::invert: return (*this)(*n.args[0]) == 0.0 ? 1.0 : 0.0;
      // Only the chosen branch is computed, so a failed measurement in the other one does no harm.
      case node::type::choice: return (*this)(*n.args[0]) != 0.0 ? (*this)(*n.args[1]) : (*this)(*n.args[2]);
      case node::type::call:
        if (n.args.size() == 1) return functions_of_one().at(n.word)((*this)(*n.args[0]));
        return functions_of_two().at(n.word)((*this)(*n.args[0]), (*this)(*n.args[1]));
      case node::type::binary: break;
    }
    // Both sides are computed before the operator is looked at, so && and || do not skip the right
    // one: "1 || x" fails if x failed.
    const double a = (*this)(*n.args[0]), b = (*this)(*n.args[1]);
    const std::string& op = n.word;
    if (op == "+") return a + b;
    if (op == "-") return a - b;
    if (op == "*") return a * b;
    if (op == "/") return a / b;
    if (op == "^") return std::pow(a, b);
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == ">") return a > b;
    if (op == ">=") return a >= b;
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "&&") return a != 0.0 && b != 0.0;
    // Only "||" is left here; a new binary operator needs its own line above.
    return a != 0.0 || b != 0.0;
  }
};

}  // namespace

parsed<measure_expression> measure_expression::parse(std::string_view text, const number_reader& number) {
  measure_expression e;
  e.text_ = std::string(text);
  reader r{text, number, e.names_};
  e.root_ = r.choice();
  r.blanks();
  // A complete expression may still be followed by leftovers, as in "1 2", which must not pass
  // unnoticed.
  if (e.root_ && r.at != text.size()) r.fail(fmt::format("'{}' is out of place", text.substr(r.at)));
  if (!r.error.empty()) return parse_error<measure_expression>(r.error);
  return {std::move(e), {}};
}

std::variant<double, std::string> measure_expression::evaluate(const lookup& value_of) const {
  evaluation e{value_of, {}};
  const double value = e(*root_);
  if (!e.failure.empty()) return e.failure;
  // Division by zero and the like are caught here, on the final value: "1/0" gives the reason
  // "'1/0' is inf".
  if (!std::isfinite(value)) return fmt::format("'{}' is {}", text_, value);
  return value;
}

}  // namespace capfront::analysis
