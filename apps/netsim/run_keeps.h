// What one run of a netsim .step or Monte Carlo keeps while it runs: the
// table of every analysis, which its measurements read at the end.
#pragma once

#include "circuit.h"
#include "netlist.h"
#include "study_memory.h"

namespace capfront::netsim {

// Estimated from the nominal netlist, elaborated as `c`.
analysis::run_keeps kept_by_one_run(const circuit::netlist& n, const circuit::circuit& c);

}  // namespace capfront::netsim
