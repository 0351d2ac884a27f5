// The entry point, builder, setup and cleanup of a component, driven by the
// component's own description (the_component), which the including source
// defines before it includes this file.
#pragma once

#include "component_frame.h"

namespace {

// A zero-filled record with slot k holding parameter k where the engine has
// it, or null when the engine cannot allocate the record.
void *setup(void *parameter_handle) {
  const component_description &c = the_component;
  double *record = static_cast<double *>(pmf_calloc(1, sizeof(double) * c.parameter_count));
  if (!record) return nullptr;
  for (int k = 0; k < c.parameter_count; ++k) {
    const double *value = ne_eqn_get_parameter(parameter_handle, c.parameters[k]);
    if (value) record[k] = *value;
  }
  return record;
}

void cleanup(void *record) { pmf_free(record); }

// Declares the component's one equation group and returns its handle, or
// null as soon as the engine gives no handle for something it asked for.
void *builder(void *builder_handle) {
  const component_description &c = the_component;
  void *group = ne_builder_add_group(builder_handle);
  if (!group) return nullptr;
  void *time = ne_builder_get_time(builder_handle);
  if (!time) return nullptr;
  ne_eqn_group_add_input(group, time);
  for (int k = 0; k < c.variable_count; ++k) {
    void *variable = ne_builder_get_element_variable(builder_handle, c.variables[k], 0);
    if (!variable) return nullptr;
    ne_eqn_group_add_input(group, variable);
  }
  for (int e = 0; e < c.equation_count; ++e) {
    const equation_description &d = c.equations[e];
    void *equation = ne_eqn_group_add_equation(group);
    if (!equation) return nullptr;
    for (int j = 0; j < d.differential_count; ++j) ne_eqn_set_differential(equation, d.differential[j]);
    if (d.constants) ne_eqn_set_param_method(equation, NE_PARAM_CONSTANT_COEFFICIENTS, d.constants);
    for (int m = 0; m < d.method_count; ++m) ne_eqn_set_method(equation, d.methods[m].slot, d.methods[m].method);
  }
  for (int m = 0; m < c.group_method_count; ++m) {
    ne_eqn_group_set_method_size(group, c.group_methods[m].slot, c.group_methods[m].size);
    ne_eqn_group_set_method(group, c.group_methods[m].slot, c.group_methods[m].method);
  }
  ne_eqn_group_set_setup_cleanup_fcn(group, setup, cleanup);
  return group;
}

}  // namespace

// Hands the builder to the engine through the third pointer-sized field of
// its registration record, and touches nothing else.
extern "C" __attribute__((visibility("default"))) void mexFunction(void *record) {
  const ne_builder_fcn entry = builder;
  std::memcpy(static_cast<char *>(record) + NE_REGISTRATION_BUILDER_FIELD * sizeof(void *), &entry, sizeof entry);
}
