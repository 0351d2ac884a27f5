// What a component source fills in: its element variables, its parameter
// names in record order, its equations with their methods by slot, and its
// group methods. The component source defines, inside an anonymous
// namespace, a component_description named the_component, and includes
// component_entry.h after it, which supplies the builder, setup, cleanup and
// mexFunction. Everything here has internal linkage: it is included into the
// one source file of a plug-in.
#pragma once

#include "guarded_math.h"
#include "ne_engine.h"

#include <cstddef>
#include <cstring>

// Never defined: a name missing from its table reaches this call while the
// compiler evaluates the look-up, and the build stops there.
int name_missing_from_its_table();

namespace {

struct slot_method {
  int slot;
  ne_method method;
};

struct equation_description {
  const int *differential;  // input indices, increasing
  int differential_count;
  ne_param_method constants;  // parameter method 0, or null
  const slot_method *methods;  // increasing slot order
  int method_count;
};

struct group_method {
  int slot;
  int size;
  ne_method method;
};

struct component_description {
  const char *const *variables;  // element variables: inputs 1, 2, ...
  int variable_count;
  const char *const *parameters;  // record slot k holds parameter k
  int parameter_count;
  const equation_description *equations;
  int equation_count;
  const group_method *group_methods;  // increasing slot order, or null
  int group_method_count;
};

template <class T, std::size_t N>
constexpr int count_of(const T (&)[N]) {
  return static_cast<int>(N);
}

constexpr bool same_name(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The record slot of parameter `name`: its place in the parameter table, so
// that editing the table cannot shift a slot silently.
template <std::size_t N>
consteval int record_slot(const char *const (&parameters)[N], const char *name) {
  for (std::size_t k = 0; k < N; ++k)
    if (same_name(parameters[k], name)) return static_cast<int>(k);
  return name_missing_from_its_table();
}

// The group input of element variable `name`: input 0 is time, and the
// variables follow in the order of their table.
template <std::size_t N>
consteval int input_of(const char *const (&variables)[N], const char *name) {
  return record_slot(variables, name) + 1;
}

template <std::size_t N>
consteval int input_count(const char *const (&)[N]) {
  return static_cast<int>(N) + 1;
}

[[maybe_unused]] void fill_doubles(void *out, int count, double value) {
  double *d = static_cast<double *>(out);
  for (int j = 0; j < count; ++j) d[j] = value;
}

template <int Count>
void zero_bytes(const method_args *, void *out) {
  std::memset(out, 0, Count);
}

template <int Count>
void zero_doubles(const method_args *, void *out) {
  fill_doubles(out, Count, 0.0);
}

// The methods of a linear equation with time derivatives: derivative
// coefficients in slot 0, and a derivative-coefficient pattern (slot 1),
// partials (slot 2) and flag (slot 6) that are all zero, the coefficients
// depending on the parameters alone.
template <int Inputs, int Differentials, ne_method Derivatives>
constexpr slot_method linear_methods[] = {
    {NE_SLOT_DERIVATIVE_COEFFICIENTS, Derivatives},
    {NE_SLOT_DERIVATIVE_PATTERN, zero_bytes<Inputs * Differentials>},
    {NE_SLOT_DERIVATIVE_PARTIALS, zero_doubles<Inputs * Differentials>},
    {NE_SLOT_DERIVATIVE_FLAG, zero_bytes<1>},
};

}  // namespace
