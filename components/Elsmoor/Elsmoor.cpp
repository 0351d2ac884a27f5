// Elsmoor: three magnetically coupled inductors, winding k between the nodes
// pk and nk. One linear equation per winding relates its voltage to the time
// derivatives of the three winding currents: vk = sum_j Mkj dij/dt.
#include "coupled_windings.h"

namespace {

constexpr const char *parameter_names[] = {
    "p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "p2.Temperature", "p2.GMIN",
    "n2.Temperature", "n2.GMIN", "p3.Temperature", "p3.GMIN", "n3.Temperature", "n3.GMIN",
    "L1", "L2", "L3", "k12", "k13", "k23", "i1_0", "i2_0", "i3_0",
};
constexpr int L1 = record_slot(parameter_names, "L1");
constexpr int L2 = record_slot(parameter_names, "L2");
constexpr int L3 = record_slot(parameter_names, "L3");
constexpr int k12 = record_slot(parameter_names, "k12");
constexpr int k13 = record_slot(parameter_names, "k13");
constexpr int k23 = record_slot(parameter_names, "k23");

constexpr const char *variable_names[] = {
    "p1.v", "n1.v", "p2.v", "n2.v", "p3.v", "n3.v", "i1", "v1", "i2", "v2", "i3", "v3",
};
constexpr int inputs = input_count(variable_names);
constexpr int i1 = input_of(variable_names, "i1");
constexpr int v1 = input_of(variable_names, "v1");
constexpr int i2 = input_of(variable_names, "i2");
constexpr int v2 = input_of(variable_names, "v2");
constexpr int i3 = input_of(variable_names, "i3");
constexpr int v3 = input_of(variable_names, "v3");

constexpr coupled_windings windings = {
    inputs, {i1, i2, i3}, {L1, L2, L3}, {k12, k13, k23}, {false, false, false},
};

// Constant coefficients of winding Voltage's equation: 1.0 at its voltage.
template <int Voltage>
void winding_constants(const double *, void *out) {
  fill_doubles(out, inputs, 0.0);
  static_cast<double *>(out)[Voltage] = 1.0;
}

constexpr int winding_currents[] = {i1, i2, i3};

constexpr equation_description equations[] = {
    {winding_currents, 3, winding_constants<v1>, linear_methods<inputs, 3, winding_derivatives<windings, 0>>, 4},
    {winding_currents, 3, winding_constants<v2>, linear_methods<inputs, 3, winding_derivatives<windings, 1>>, 4},
    {winding_currents, 3, winding_constants<v3>, linear_methods<inputs, 3, winding_derivatives<windings, 2>>, 4},
};

constexpr component_description the_component = {
    variable_names, count_of(variable_names), parameter_names, count_of(parameter_names),
    equations,      count_of(equations),      nullptr,         0,
};

}  // namespace

#include "component_entry.h"
