// The arithmetic of a PARAM='expr' measurement: numbers (in the tool's own
// grammar), names of earlier measurements and of the tool's constants,
// + - * / ^ (also **), comparisons, && || !, c ? a : b, and the functions
// abs sqrt exp log (natural) log10 sin cos tan atan pow min max.
// A comparison is 1 when true, else 0.
#pragma once

#include "parsing.h"

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace capfront::analysis {

class measure_expression {
 public:
  struct node;
  // The error says what is wrong and where in the text.
  static parsed<measure_expression> parse(std::string_view text, const number_reader& number);

  // The names it reads, lower-cased, each once, in the order written.
  const std::vector<std::string>& names() const { return names_; }
  const std::string& text() const { return text_; }

  // The value, a name's value from `lookup` (nothing: an unknown name), or
  // why there is none: "reads 'x', which failed" for a NaN, "'x' is no
  // earlier measurement" for an unknown name.
  using lookup = std::function<std::optional<double>(const std::string&)>;
  std::variant<double, std::string> evaluate(const lookup& value_of) const;

 private:
  std::shared_ptr<const node> root_;
  std::vector<std::string> names_;
  std::string text_;
};

}  // namespace capfront::analysis
