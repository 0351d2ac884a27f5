// The parameter tables of the elements the engine stamps itself, linear and
// behavioural: R, C, L, K, V, I, E, F, G, H and B. Their stamps are in the
// engine's assembly; the tables say what each line takes.
#pragma once

#include "parameter_table.h"

namespace capfront::circuit {

parameter_table resistor_parameters();
parameter_table capacitor_parameters();
parameter_table inductor_parameters();
parameter_table coupling_parameters();
parameter_table independent_source_parameters();
parameter_table controlled_source_parameters();
parameter_table behavioural_source_parameters();

}  // namespace capfront::circuit
