// An expression of named variables (muparser), compiled once; evaluating it
// allocates nothing.
#pragma once

#include "toml_places.h"

#include <memory>
#include <string>
#include <vector>

namespace capfront::blocks {

class expression {
 public:
  // Compiles the string at `where` with the variables `names`, bound to
  // `values` (which must outlive the expression); fails at its place.
  expression(const toml_file& file, const toml::node& where, const std::vector<std::string>& names, double* values);
  ~expression();
  expression(const expression&) = delete;
  expression& operator=(const expression&) = delete;
  double evaluate() const;

 private:
  struct parser;
  std::unique_ptr<parser> parser_;
};

}  // namespace capfront::blocks
