// Fennick: a voltage-controlled switch between the nodes p and n. Closed, it
// is the resistance R_closed; open, the conductance G_open. The control
// voltage vT against Threshold sets the mode flags; Op_mode = 1 closes the
// switch above the threshold, any other value below it. The one equation is a
// residual r = 0 whose state comes from the mode flags, never from vT itself.
#include "component_frame.h"

#include <cstdint>

namespace {

constexpr const char *parameter_names[] = {
    "p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN", "Op_mode", "R_closed", "G_open", "Threshold",
};
constexpr int Op_mode = record_slot(parameter_names, "Op_mode");
constexpr int R_closed = record_slot(parameter_names, "R_closed");
constexpr int G_open = record_slot(parameter_names, "G_open");
constexpr int Threshold = record_slot(parameter_names, "Threshold");

constexpr const char *variable_names[] = {"vT", "p.v", "n.v", "i", "v"};
constexpr int inputs = input_count(variable_names);
constexpr int vT = input_of(variable_names, "vT");
constexpr int input_i = input_of(variable_names, "i");
constexpr int input_v = input_of(variable_names, "v");

enum { below_threshold = 0, above_threshold = 1 };

bool closed(const method_args *args) {
  if (args->record[Op_mode] == 1.0) return args->modes[above_threshold] != 0;
  return args->modes[below_threshold] != 0;
}

// Slot 3: closed v - i R_closed; open v - i / G_open.
void residual(const method_args *args, void *out) {
  const double i = args->inputs[input_i];
  const double v = args->inputs[input_v];
  const double *p = args->record;
  *static_cast<double *>(out) = closed(args) ? v - i * p[R_closed] : v - guarded_divide(i, p[G_open]);
}

// Slot 4
void residual_flag(const method_args *, void *out) { *static_cast<unsigned char *>(out) = 1; }

// Slot 7: the residual depends on i and v only.
void residual_pattern(const method_args *, void *out) {
  unsigned char *pattern = static_cast<unsigned char *>(out);
  std::memset(pattern, 0, inputs);
  pattern[input_i] = 1;
  pattern[input_v] = 1;
}

// Slot 8: dr/di open is the quotient rule's -G/(G G), kept unsimplified.
void residual_partials(const method_args *args, void *out) {
  const double *p = args->record;
  fill_doubles(out, inputs, 0.0);
  double *d = static_cast<double *>(out);
  d[input_i] = closed(args) ? -p[R_closed] : -guarded_divide(p[G_open], p[G_open] * p[G_open]);
  d[input_v] = 1.0;
}

// Group slot 0: changes sign where the mode flags change.
void switching_functions(const method_args *args, void *out) {
  *static_cast<double *>(out) = args->record[Threshold] - args->inputs[vT];
}

// Group slot 1: strict ordered comparisons, so equality or a NaN gives (0, 0).
void mode_flags(const method_args *args, void *out) {
  const double threshold = args->record[Threshold];
  const double control = args->inputs[vT];
  int32_t *flags = static_cast<int32_t *>(out);
  flags[below_threshold] = threshold > control ? 1 : 0;
  flags[above_threshold] = threshold < control ? 1 : 0;
}

constexpr slot_method residual_methods[] = {
    {NE_SLOT_RESIDUAL, residual},
    {NE_SLOT_RESIDUAL_FLAG, residual_flag},
    {NE_SLOT_RESIDUAL_PATTERN, residual_pattern},
    {NE_SLOT_RESIDUAL_PARTIALS, residual_partials},
};

constexpr equation_description equations[] = {
    {nullptr, 0, nullptr, residual_methods, count_of(residual_methods)},
};

constexpr group_method group_methods[] = {
    {NE_GROUP_SWITCHING_FUNCTIONS, 1, switching_functions},
    {NE_GROUP_MODE_FLAGS, 2, mode_flags},
};

constexpr component_description the_component = {
    variable_names, count_of(variable_names), parameter_names, count_of(parameter_names),
    equations,      count_of(equations),      group_methods,   count_of(group_methods),
};

}  // namespace

#include "component_entry.h"
