#include "expression.h"

#include "message_summary.h"
#include "quoted.h"

#include <fmt/format.h>
#include <muParser.h>

#include <cmath>
#include <numbers>

namespace capfront::blocks {

struct expression::parser {
  mu::Parser p;
};

expression::expression(const toml_file& file, const toml::node& where, const std::vector<std::string>& names,
                       double* values)
    : parser_(std::make_unique<parser>()) {
  if (!where.is_string()) file.fail(where, "an expression is a string");
  try {
    // muparser's own _pi is 3.141592653589, 13 digits: an expression of it
    // would drift from a sine source of the same frequency.
    parser_->p.DefineConst("pi", std::numbers::pi);
    for (size_t i = 0; i < names.size(); ++i) parser_->p.DefineVar(names[i], &values[i]);
    parser_->p.SetExpr(where.as_string()->get());
    parser_->p.Eval();  // finds unknown names and syntax errors now, not during the run
  } catch (const mu::Parser::exception_type& e) {
    file.fail(where, fmt::format("expression {}: {}", quoted_prefix(where.as_string()->get()), e.GetMsg()));
  }
}

expression::~expression() = default;

double expression::evaluate() const {
  try {
    return parser_->p.Eval();
  } catch (const mu::Parser::exception_type&) {
    return std::numeric_limits<double>::quiet_NaN();  // compiled at load, so only a domain error reaches here
  }
}

double expression::evaluate_at(double t, message_summary& messages, const std::string& block) const {
  const double v = evaluate();
  if (!std::isfinite(v)) {
    const std::string& text = parser_->p.GetExpr();  // muparser keeps a blank at its end
    messages.add({block, t, fmt::format("expression {} is {}", quoted_prefix(text.substr(0, text.find_last_not_of(' ') + 1), 60),
                                        std::isnan(v) ? "NaN" : fmt::format("{}", v))});
  }
  return v;
}

}  // namespace capfront::blocks
