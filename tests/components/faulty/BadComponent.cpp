// BadComponent: a resistor R between p1 and n1 as one residual equation,
// r = v - R i, that misbehaves in the method and from the time its
// environment names (misbehave.h): load, mexFunction, builder, setup,
// residual, residual partials, cleanup. Setup and cleanup take R for the
// time, so that they misbehave for an instance given R alone, not for the
// ones the engine sets up without parameters to read the declaration. Its
// entry is written out here, not taken from the component frame, so that
// each step can misbehave.
#include "misbehave.h"
#include "ne_engine.h"

#include <cstring>
#include <initializer_list>

namespace {

enum { time_input, input_p, input_n, input_i, input_v, inputs };
enum { R = 4, record_size };

__attribute__((constructor)) void on_load() { misbehave("load", 0.0); }

void residual(const method_args *args, void *out) {
  misbehave("residual", args->inputs[time_input]);
  *static_cast<double *>(out) = args->inputs[input_v] - args->record[R] * args->inputs[input_i];
}

void residual_partials(const method_args *args, void *out) {
  misbehave("residual partials", args->inputs[time_input]);
  double *d = static_cast<double *>(out);
  for (int j = 0; j < inputs; ++j) d[j] = 0.0;
  d[input_i] = -args->record[R];
  d[input_v] = 1.0;
}

void *setup(void *parameter_handle) {
  // The node parameters every terminal has, then R: the record in that order.
  const char *const names[] = {"p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "R"};
  double *record = static_cast<double *>(pmf_calloc(record_size, sizeof(double)));
  if (!record) return nullptr;
  bool given = false;  // R, as an instance of a netlist gives it
  for (int k = 0; k < record_size; ++k) {
    const double *value = ne_eqn_get_parameter(parameter_handle, names[k]);
    record[k] = value ? *value : 0.0;
    if (k == R) given = value != nullptr;
  }
  if (given) misbehave("setup", record[R]);
  return record;
}

void cleanup(void *record) {
  misbehave("cleanup", static_cast<double *>(record)[R]);
  pmf_free(record);
}

void *builder(void *builder_handle) {
  misbehave("builder", 0.0);
  void *group = ne_builder_add_group(builder_handle);
  void *time = group ? ne_builder_get_time(builder_handle) : nullptr;
  if (!time) return nullptr;
  ne_eqn_group_add_input(group, time);
  for (const char *name : {"p1.v", "n1.v", "i", "v"}) {
    void *variable = ne_builder_get_element_variable(builder_handle, name, 0);
    if (!variable) return nullptr;
    ne_eqn_group_add_input(group, variable);
  }
  void *equation = ne_eqn_group_add_equation(group);
  if (!equation) return nullptr;
  ne_eqn_set_method(equation, NE_SLOT_RESIDUAL, residual);
  ne_eqn_set_method(equation, NE_SLOT_RESIDUAL_PARTIALS, residual_partials);
  ne_eqn_group_set_setup_cleanup_fcn(group, setup, cleanup);
  return group;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void mexFunction(void *record) {
  misbehave("mexFunction", 0.0);
  const ne_builder_fcn entry = builder;
  std::memcpy(static_cast<char *>(record) + NE_REGISTRATION_BUILDER_FIELD * sizeof(void *), &entry, sizeof entry);
}
