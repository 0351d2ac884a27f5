/*
 * Holds constant tables describing the parameters accepted by the basic circuit elements, with
 * defaults, units, descriptions and, for some, limits. The tables stay private to this unit, and
 * one accessor per table hands it out as a parameter_table. There is no mutable state and no order
 * of calls to respect.
 */
#include "linear_elements.h"

namespace capfront::circuit {

namespace {
const parameter_spec resistor_rows[] = {
    {"R", 1.0, "ohm", "resistance (not zero)"},
    {"M", 1.0, "1", "number of resistors in parallel", 0.0, unbounded, true},
};
const parameter_spec capacitor_rows[] = {
    {"C", 0.0, "F", "capacitance"},
    {"IC", 0.0, "V", "initial voltage under uic"},
    {"M", 1.0, "1", "number of capacitors in parallel", 0.0, unbounded, true},
};
const parameter_spec inductor_rows[] = {
    {"L", 0.0, "H", "inductance"},
    {"IC", 0.0, "A", "initial current under uic"},
    {"M", 1.0, "1", "number of inductors in parallel", 0.0, unbounded, true},
};
// One signed value covers every pair of the named inductors: three inductors form three pairs that
// share the same K. A negative K reverses the polarity of the coupling.
const parameter_spec coupling_rows[] = {
    {"K", 0.0, "1", "coupling coefficient of each pair of the inductors named (two or more)", -1.0, 1.0},
};
const parameter_spec source_rows[] = {
    {"DC", 0.0, "V or A", "DC value (the waveform's value at t = 0 when not given)"},
    {"ACMAG", 0.0, "V or A", "AC magnitude"},
    {"ACPHASE", 0.0, "deg", "AC phase"},
};
// E, G, F and H share this row, so the meaning of GAIN depends on the element; the units are
// listed in that order.
const parameter_spec controlled_rows[] = {
    {"GAIN", 0.0, "V/V, S, A/A or ohm", "gain (E, G), current gain (F) or transresistance (H)"},
};
const parameter_spec behavioural_rows[] = {
    {"V", 0.0, "V", "the voltage's expression of node voltages, branch currents and time (V= or I=)"},
    {"I", 0.0, "A", "the current's expression, leaving n+ through the source to n-"},
};
}  // namespace

parameter_table resistor_parameters() { return resistor_rows; }
parameter_table capacitor_parameters() { return capacitor_rows; }
parameter_table inductor_parameters() { return inductor_rows; }
parameter_table coupling_parameters() { return coupling_rows; }
parameter_table independent_source_parameters() { return source_rows; }
parameter_table controlled_source_parameters() { return controlled_rows; }
parameter_table behavioural_source_parameters() { return behavioural_rows; }

}  // namespace capfront::circuit
