// Dorvik: a three-winding transformer with the parasitics of its windings.
// Windings 1 and 2 have a series resistance, a series capacitor and a port
// capacitor; winding 3 a series resistance only. Seven linear equations with
// time derivatives: a loop equation per winding, two series-capacitor and two
// port-capacitor equations. Inductances are in millihenries, the series
// capacitors in nanofarads, the port capacitors in picofarads.
#include "coupled_windings.h"

namespace {

constexpr const char *parameter_names[] = {
    "p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "n2.Temperature", "n2.GMIN",
    "p2.Temperature", "p2.GMIN", "p3.Temperature", "p3.GMIN", "n3.Temperature", "n3.GMIN",
    "L1", "R1", "C1", "C3", "L2", "R2", "C2", "C4", "L3", "R3", "k12", "k13", "k23",
    "i3_0", "vc1_0", "vc2_0",
};
constexpr int L1 = record_slot(parameter_names, "L1");
constexpr int R1 = record_slot(parameter_names, "R1");
constexpr int C1 = record_slot(parameter_names, "C1");
constexpr int C3 = record_slot(parameter_names, "C3");
constexpr int L2 = record_slot(parameter_names, "L2");
constexpr int R2 = record_slot(parameter_names, "R2");
constexpr int C2 = record_slot(parameter_names, "C2");
constexpr int C4 = record_slot(parameter_names, "C4");
constexpr int L3 = record_slot(parameter_names, "L3");
constexpr int R3 = record_slot(parameter_names, "R3");
constexpr int k12 = record_slot(parameter_names, "k12");
constexpr int k13 = record_slot(parameter_names, "k13");
constexpr int k23 = record_slot(parameter_names, "k23");

constexpr const char *variable_names[] = {
    "p1.v", "n1.v", "n2.v", "p2.v", "p3.v", "n3.v",
    "i1", "i11", "v1", "i2", "i21", "v2", "i3", "v3", "vc1", "vc2",
};
constexpr int inputs = input_count(variable_names);
constexpr int i1 = input_of(variable_names, "i1");
constexpr int i11 = input_of(variable_names, "i11");
constexpr int v1 = input_of(variable_names, "v1");
constexpr int i2 = input_of(variable_names, "i2");
constexpr int i21 = input_of(variable_names, "i21");
constexpr int v2 = input_of(variable_names, "v2");
constexpr int i3 = input_of(variable_names, "i3");
constexpr int v3 = input_of(variable_names, "v3");
constexpr int vc1 = input_of(variable_names, "vc1");
constexpr int vc2 = input_of(variable_names, "vc2");

// Winding 2 is wound in the opposite sense to windings 1 and 3.
constexpr coupled_windings windings = {
    inputs, {i11, i21, i3}, {L1, L2, L3}, {k12, k13, k23}, {false, true, false},
};

// Constant coefficients: the listed entries, 0.0 at every other input.
void set_constants(void *out, int first, double a, int second = -1, double b = 0.0, int third = -1,
                   double c = 0.0) {
  fill_doubles(out, inputs, 0.0);
  double *d = static_cast<double *>(out);
  d[first] = a;
  if (second >= 0) d[second] = b;
  if (third >= 0) d[third] = c;
}

// 1e-9 C1 dvc1/dt = i11
void series1_constants(const double *, void *out) { set_constants(out, i11, 1.0); }
void series1_derivatives(const method_args *args, void *out) { set_constants(out, vc1, 1e-9 * args->record[C1]); }

// 1e-12 C3 dv1/dt = i1 - i11
void port1_constants(const double *, void *out) { set_constants(out, i1, 1.0, i11, -1.0); }
void port1_derivatives(const method_args *args, void *out) { set_constants(out, v1, 1e-12 * args->record[C3]); }

// winding 1: M11 di11/dt + M12 di21/dt + M13 di3/dt = v1 - R1 i11 - vc1
void loop1_constants(const double *p, void *out) { set_constants(out, i11, -p[R1], v1, 1.0, vc1, -1.0); }

// 1e-9 C2 dvc2/dt = i21
void series2_constants(const double *, void *out) { set_constants(out, i21, 1.0); }
void series2_derivatives(const method_args *args, void *out) { set_constants(out, vc2, 1e-9 * args->record[C2]); }

// 1e-12 C4 dv2/dt = i2 - i21
void port2_constants(const double *, void *out) { set_constants(out, i2, 1.0, i21, -1.0); }
void port2_derivatives(const method_args *args, void *out) { set_constants(out, v2, 1e-12 * args->record[C4]); }

// winding 2: M21 di11/dt + M22 di21/dt + M23 di3/dt = v2 - R2 i21 - vc2
void loop2_constants(const double *p, void *out) { set_constants(out, i21, -p[R2], v2, 1.0, vc2, -1.0); }

// winding 3: M31 di11/dt + M32 di21/dt + M33 di3/dt = v3 - R3 i3, with R3
// scaled as 0.001 x (1000 x R3), which is not always R3 in the last bit.
void loop3_constants(const double *p, void *out) { set_constants(out, i3, -(0.001 * (1000.0 * p[R3])), v3, 1.0); }

constexpr int vc1_only[] = {vc1};
constexpr int v1_only[] = {v1};
constexpr int vc2_only[] = {vc2};
constexpr int v2_only[] = {v2};
constexpr int winding_currents[] = {i11, i21, i3};

constexpr equation_description equations[] = {
    {vc1_only, 1, series1_constants, linear_methods<inputs, 1, series1_derivatives>, 4},
    {v1_only, 1, port1_constants, linear_methods<inputs, 1, port1_derivatives>, 4},
    {winding_currents, 3, loop1_constants, linear_methods<inputs, 3, winding_derivatives<windings, 0>>, 4},
    {vc2_only, 1, series2_constants, linear_methods<inputs, 1, series2_derivatives>, 4},
    {v2_only, 1, port2_constants, linear_methods<inputs, 1, port2_derivatives>, 4},
    {winding_currents, 3, loop2_constants, linear_methods<inputs, 3, winding_derivatives<windings, 1>>, 4},
    {winding_currents, 3, loop3_constants, linear_methods<inputs, 3, winding_derivatives<windings, 2>>, 4},
};

constexpr component_description the_component = {
    variable_names, count_of(variable_names), parameter_names, count_of(parameter_names),
    equations,      count_of(equations),      nullptr,         0,
};

}  // namespace

#include "component_entry.h"
