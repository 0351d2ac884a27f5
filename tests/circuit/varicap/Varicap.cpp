// Varicap: a capacitor whose capacitance grows with its voltage,
// C(v) = C0 (1 + a v^2), so that i = C(v) dv/dt: one equation whose
// derivative coefficient varies with the state (slot 6), with its partials
// dC/dx (slot 2). A fixture of the engine's tests only.
#include "component_frame.h"

namespace {

constexpr const char *parameter_names[] = {"p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "C0", "a"};
constexpr int C0 = record_slot(parameter_names, "C0");
constexpr int A = record_slot(parameter_names, "a");

constexpr const char *variable_names[] = {"p1.v", "n1.v", "i", "v"};
constexpr int inputs = input_count(variable_names);
constexpr int input_i = input_of(variable_names, "i");
constexpr int input_v = input_of(variable_names, "v");
constexpr int differential[] = {input_v};

// C(v) v' = i: A has the current, M the capacitance.
void constants(const double *record, void *out) {
  (void)record;
  fill_doubles(out, inputs, 0.0);
  static_cast<double *>(out)[input_i] = 1.0;
}

void capacitance(const method_args *args, void *out) {
  fill_doubles(out, inputs, 0.0);
  const double v = args->inputs[input_v];
  static_cast<double *>(out)[input_v] = args->record[C0] * (1.0 + args->record[A] * v * v);
}

// Row j, column k (the one differential input): dC/dx_j.
void capacitance_partials(const method_args *args, void *out) {
  fill_doubles(out, inputs, 0.0);
  static_cast<double *>(out)[input_v] = 2.0 * args->record[C0] * args->record[A] * args->inputs[input_v];
}

void pattern(const method_args *, void *out) {
  std::memset(out, 0, inputs);
  static_cast<unsigned char *>(out)[input_v] = 1;
}

void varies(const method_args *, void *out) { *static_cast<unsigned char *>(out) = 1; }

constexpr slot_method methods[] = {
    {NE_SLOT_DERIVATIVE_COEFFICIENTS, capacitance},
    {NE_SLOT_DERIVATIVE_PATTERN, pattern},
    {NE_SLOT_DERIVATIVE_PARTIALS, capacitance_partials},
    {NE_SLOT_DERIVATIVE_FLAG, varies},
};

constexpr equation_description equations[] = {
    {differential, count_of(differential), constants, methods, count_of(methods)},
};

constexpr component_description the_component = {
    variable_names, count_of(variable_names), parameter_names, count_of(parameter_names),
    equations,      count_of(equations),      nullptr,         0,
};

}  // namespace

#include "component_entry.h"
