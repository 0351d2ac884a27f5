/* The network engine as a component sees it: opaque handles, the operations
 * that declare an equation group, the method slots and what each fills,
 * parameter look-up, and the allocation and finiteness helpers of the
 * foundation library. Plain C, so that any engine can drive a component and a
 * component can be built against any engine that provides these operations. */
#ifndef CAPFRONT_NE_ENGINE_H
#define CAPFRONT_NE_ENGINE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a declaration here changes its meaning. */
#define NE_ENGINE_INTERFACE_VERSION 1

/* The registration record mexFunction receives: pointer-sized fields, of
 * which the component writes only the builder's. */
enum { NE_REGISTRATION_FIELDS = 8, NE_REGISTRATION_BUILDER_FIELD = 2 };

/* Parameter method 0 gives the constant coefficients A. */
enum { NE_PARAM_CONSTANT_COEFFICIENTS = 0 };

/* Equation method slots and what each fills, for n inputs of which d are
 * differential. An equation with A and M states sum M_j dx_j/dt = sum A_j x_j;
 * one with a residual states r = 0. */
enum ne_equation_slot {
  NE_SLOT_DERIVATIVE_COEFFICIENTS = 0, /* n doubles: M */
  NE_SLOT_DERIVATIVE_PATTERN = 1,      /* n*d bytes */
  NE_SLOT_DERIVATIVE_PARTIALS = 2,     /* n*d doubles */
  NE_SLOT_RESIDUAL = 3,                /* 1 double: r */
  NE_SLOT_RESIDUAL_FLAG = 4,           /* 1 byte */
  NE_SLOT_DERIVATIVE_FLAG = 6,         /* 1 byte: 1 where M depends on the inputs */
  NE_SLOT_RESIDUAL_PATTERN = 7,        /* n bytes: 1 where r depends on the input */
  NE_SLOT_RESIDUAL_PARTIALS = 8        /* n doubles: dr/dx */
};

/* Group method slots, each of the size declared for it. */
enum ne_group_slot {
  NE_GROUP_SWITCHING_FUNCTIONS = 0, /* doubles: a sign change marks a change of mode */
  NE_GROUP_MODE_FLAGS = 1           /* 32-bit integers, 0 or 1: what the equation methods read as modes */
};

/* What an equation or group method is given, by pointer: a double per group
 * input in input order, the mode flags last written by group slot 1, a field
 * no component reads, and the parameter record. */
struct method_args {
  const double *inputs;
  const int32_t *modes;
  const void *unused;
  const double *record;
};

/* Parameter method: constant coefficients from the record alone. */
typedef void (*ne_param_method)(const double *record, void *out);
/* Equation or group method; fills its whole output array. */
typedef void (*ne_method)(const struct method_args *args, void *out);
typedef void *(*ne_setup_fcn)(void *parameter_handle);
typedef void (*ne_cleanup_fcn)(void *record);
/* What mexFunction hands over: declares one group and returns its handle. */
typedef void *(*ne_builder_fcn)(void *builder_handle);

/* ne_mli: declaring an equation group. A handle is null only when the engine
 * cannot give one. */
void *ne_builder_add_group(void *builder);
void *ne_builder_get_time(void *builder);
void *ne_builder_get_element_variable(void *builder, const char *name, int index);
void ne_eqn_group_add_input(void *group, void *variable);
void *ne_eqn_group_add_equation(void *group);
void ne_eqn_set_differential(void *equation, int input);
void ne_eqn_set_param_method(void *equation, int index, ne_param_method method);
void ne_eqn_set_method(void *equation, int slot, ne_method method);
void ne_eqn_group_set_method_size(void *group, int slot, int size);
void ne_eqn_group_set_method(void *group, int slot, ne_method method);
void ne_eqn_group_set_setup_cleanup_fcn(void *group, ne_setup_fcn setup, ne_cleanup_fcn cleanup);
/* The value the engine holds for a parameter name, or null if it has none. */
const double *ne_eqn_get_parameter(void *parameter_handle, const char *name);

/* foundation_util */
void *pmf_calloc(size_t count, size_t bytes); /* zero-filled, or null */
void pmf_free(void *block);
bool pmf_is_finite(double x); /* neither infinite nor NaN */

#ifdef __cplusplus
}
#endif

#endif
