// A model's [parameters] table: named numbers, and expressions (muparser, with
// an exact `pi`) of other parameters in any order. A block setting or a
// plug-in parameter element takes one where a number goes, written as an
// inline table { expr = "2 * kp" } (a string alone would be a char
// parameter). A use is evaluated where the number is read
// (toml_file::to_number), so a sweep, a tolerance or a timed change of a
// parameter reaches everything computed from it.
#pragma once

#include "toml_places.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace capfront::blocks {

using parameter_values = std::map<std::string, double>;

// Evaluates the table in dependency order; `overrides` replace the named
// parameters' own values (each must name one). A cycle is a file_error that
// names it ("a -> b -> a"); so is an unknown name or a syntax error.
parameter_values evaluate_parameters(const toml_file& file, const toml::table* parameters,
                                     const parameter_values& overrides = {});

// The parameters an expression uses, directly or through other parameters.
std::set<std::string> parameters_used(const toml_file& file, const toml::node& where, const std::string& text,
                                      const toml::table* parameters);

// Whether `node` is a use of parameters: a table of the one key "expr".
const toml::node* parameter_use(const toml::node& node);

// The value of a use, failing at its place.
double evaluate_use(const toml_file& file, const toml::node& use, const parameter_values& values);

// Every use below `t`, with the key path from `t` to the value that holds
// it (a plug-in parameter's whole value: an array of numbers or a table of
// elements counts as one value), and the parameters it depends on.
struct parameter_place {
  std::vector<std::string> keys;
  std::set<std::string> uses;
};
std::vector<parameter_place> parameter_places(const toml_file& file, const toml::table& t,
                                              const toml::table* parameters);

}  // namespace capfront::blocks
