// The parameters of a built-in device as data: each model-card and instance
// parameter is one row of a table (name, default, unit, description and the
// range a value must lie in), the shape SPICE simulators have long listed
// their device parameters in. The reader checks a .model card against its
// type's table, `netsim inspect --builtin TYPE` prints the table, and a
// device reads its values by their place in the table: nothing about a
// parameter is written twice.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::circuit {

inline constexpr double unbounded = std::numeric_limits<double>::infinity();

struct parameter_spec {
  std::string_view name;  // as SPICE writes it, upper case: "IS"
  double default_value;   // infinity where the effect is absent (BV)
  std::string_view unit;  // "A", "V", "ohm", "F", "s", "eV", "1" for a pure number
  std::string_view description;
  double min = -unbounded, max = unbounded;  // the range, ends included unless open
  bool min_open = false, max_open = false;
  std::string_view alias = {};  // a second spelling: CJ0 beside CJO
};

using parameter_table = std::span<const parameter_spec>;

// The row `name` (any case, or its alias) stands for; nothing when none.
std::optional<std::size_t> find_parameter(parameter_table table, std::string_view name);
// Whether `value` lies in the row's range.
bool in_range(const parameter_spec& p, double value);
// "IS = -1 A is outside its range: at least 0 A" and the like.
std::string range_error(const parameter_spec& p, double value);
// The names of the table, "IS, N, RS, ..." for a message.
std::string parameter_names(parameter_table table);

// Values of a table: the defaults, replaced by what a card gives.
struct device_values {
  device_values() = default;
  explicit device_values(parameter_table t);
  parameter_table table;
  std::vector<double> values;
  std::vector<bool> given;

  double operator[](std::size_t k) const { return values[k]; }
  void set(std::size_t k, double value) {
    values[k] = value;
    given[k] = true;
  }
};

}  // namespace capfront::circuit
