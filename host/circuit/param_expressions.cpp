/*
 * Evaluates brace expressions with one muParser parser that reads its variables through pointers
 * into values_. Defining a parameter again therefore only stores a number, and the next evaluation
 * sees it. Errors from muParser leave here as expression_error.
 */
#include "param_expressions.h"

#include "quoted.h"

#include "spice_number.h"

#include <muParser.h>

#include <cctype>
#include <cmath>
#include <numbers>

namespace capfront::circuit {
namespace {

// muparser's hook for a number in an expression: SPICE numbers, so that
// {2*10n} means what it does outside braces.
int read_spice_number(const char* text, int* position, double* value) {
  // A sign is not taken here, so it stays an operator. Returning 0 lets muParser try its other
  // token kinds; in 2*10n the hook takes 2, then 10n.
  if (!std::isdigit(static_cast<unsigned char>(text[0])) && text[0] != '.') return 0;
  const auto number = scan_spice_number(text);
  if (!number) return 0;
  *position += static_cast<int>(number->length);
  *value = number->value;
  return 1;
}

}  // namespace

expression_evaluator::expression_evaluator() : parser_(std::make_unique<mu::Parser>()) {
  parser_->DefineConst("pi", std::numbers::pi);
  parser_->AddValIdent(read_spice_number);
}

// Defined here because unique_ptr needs the complete mu::Parser to delete it, and the header only
// declares it.
expression_evaluator::~expression_evaluator() = default;

void expression_evaluator::define(const std::string& name, double value) {
  // Asked before operator[] inserts the name, which would make every name look known.
  const bool fresh = !values_.contains(name);
  double& slot = values_[name];
  slot = value;
  if (!fresh) return;
  try {
    parser_->DefineVar(name, &slot);
  } catch (const mu::ParserError& e) {
    // Without this, values() would list a rejected name and a second define would accept it
    // silently.
    values_.erase(name);
    throw expression_error("'" + name + "' cannot name a parameter: " + e.GetMsg());
  }
}

double expression_evaluator::evaluate(const std::string& expression) {
  try {
    parser_->SetExpr(expression);
    const double value = parser_->Eval();
    // Catches results such as 1/0. This exception is not a mu::ParserError, so the handler below
    // lets it through.
    if (!std::isfinite(value)) throw expression_error(escaped_prefix("{" + expression + "}") + " is not finite");
    return value;
  } catch (const mu::ParserError& e) {
    const std::string& token = e.GetToken();
    // muParser uses this code for other stray tokens too; only one that starts like a name is
    // reported as an unknown parameter.
    if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN && !token.empty() &&
        (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_'))
      throw expression_error("unknown .param name '" + escaped_prefix(token) + "' in " + escaped_prefix("{" + expression + "}"));
    throw expression_error("bad expression " + escaped_prefix("{" + expression + "}") + ": " + e.GetMsg());
  }
}

}  // namespace capfront::circuit
