// Loading the built component plug-ins and reading their outputs in tests.
#pragma once

#include "component.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace capfront::testing {

inline const circuit::component_library& component(const std::string& name) {
  return test_support::cached_plugin<circuit::component_library>(name, circuit::component_library::open);
}

inline std::vector<double> reals(const circuit::method_output& out) {
  std::vector<double> values;
  for (int j = 0; j < out.shape.count; ++j) values.push_back(out.real(j));
  return values;
}

inline std::vector<int> integers(const circuit::method_output& out) {
  std::vector<int> values;
  for (int j = 0; j < out.shape.count; ++j)
    values.push_back(out.shape.kind == circuit::element_kind::byte ? out.byte(j) : out.int32(j));
  return values;
}

// n doubles, 0.0 but at the listed entries.
inline std::vector<double> sparse(int n, std::initializer_list<std::pair<int, double>> entries) {
  std::vector<double> values(n, 0.0);
  for (auto [j, value] : entries) values[j] = value;
  return values;
}

// Equality to the last bit: tells -0.0 from 0.0 and one ulp apart.
using test_support::bits;

#define EXPECT_SAME_BITS(actual, expected) EXPECT_EQ(bits(actual), bits(expected)) << ::testing::PrintToString(actual)

// The method outputs of one instance at given inputs (0.0 by default) and
// mode flags (none by default).
struct probe {
  circuit::component_instance instance;
  std::vector<double> inputs;
  std::vector<std::int32_t> modes;

  probe(const std::string& name, std::map<std::string, double> parameters)
      : instance(component(name), std::move(parameters)),
        inputs(instance.input_count(), 0.0),
        modes(instance.mode_count(), 0) {}

  const network::equation& equation(int e) const { return *instance.group().equations.at(e); }
  std::vector<double> constants(int e) const { return reals(instance.constants(equation(e))); }
  circuit::method_output slot(int e, int s) const { return instance.evaluate(equation(e), s, inputs, modes); }
  circuit::method_output group_slot(int s) const { return instance.evaluate_group(s, inputs, modes); }
};

}  // namespace capfront::testing
