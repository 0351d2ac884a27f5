// An expression of named variables (muparser), compiled once; evaluating it
// allocates nothing.
#pragma once

#include "toml_places.h"

#include <memory>
#include <string>
#include <vector>

namespace capfront::blocks {

class message_summary;

class expression {
 public:
  // Compiles the string at `where` with the variables `names`, bound to
  // `values` (which must outlive the expression); fails at its place.
  expression(const toml_file& file, const toml::node& where, const std::vector<std::string>& names, double* values);
  ~expression();
  expression(const expression&) = delete;
  expression& operator=(const expression&) = delete;
  double evaluate() const;
  // The value at a hit at time t; one that is not finite (1/0, log(-1)) is
  // also reported to `messages` under the block's name, so that a run
  // says how often and when instead of passing it on in silence.
  double evaluate_at(double t, message_summary& messages, const std::string& block) const;

 private:
  struct parser;
  std::unique_ptr<parser> parser_;
};

}  // namespace capfront::blocks
