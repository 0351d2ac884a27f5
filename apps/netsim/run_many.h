// netsim run over many runs: the points of the netlist's .step sweeps, times
// --mc draws of its .tol tolerances, on the run farm; one table row per run.
#pragma once

#include "netlist.h"
#include "run.h"

namespace capfront::netsim {

// Runs the farm; rank 0 prints and writes. Returns the exit status (0, or 3
// when a run failed). Throws for an error in the netlist or the options.
int run_many(const run_options& options, const circuit::netlist& nominal);

}  // namespace capfront::netsim
