// Snapper: a linear resistor R as Galdry is, 0 = v - R * i, whose parameter
// method crashes the process (a segmentation fault, raised so that no
// sanitizer turns it into a report of its own) when R exceeds 1050 Ohm: a
// component fault no engine check sees, for the tests of isolated runs.
#include "component_frame.h"

#include <signal.h>

namespace {

constexpr const char *parameter_names[] = {
    "p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "R",
};
constexpr int R = record_slot(parameter_names, "R");

constexpr const char *variable_names[] = {"p1.v", "n1.v", "i", "v"};
constexpr int inputs = input_count(variable_names);
constexpr int input_i = input_of(variable_names, "i");
constexpr int input_v = input_of(variable_names, "v");

void resistor_constants(const double *record, void *out) {
  if (record[R] > 1050.0) raise(SIGSEGV);
  fill_doubles(out, inputs, 0.0);
  double *a = static_cast<double *>(out);
  a[input_i] = -record[R];
  a[input_v] = 1.0;
}

constexpr equation_description equations[] = {
    {nullptr, 0, resistor_constants, nullptr, 0},
};

constexpr component_description the_component = {
    variable_names, count_of(variable_names), parameter_names, count_of(parameter_names),
    equations,      count_of(equations),      nullptr,         0,
};

}  // namespace

#include "component_entry.h"
