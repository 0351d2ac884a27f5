// netsim run over many runs: the points of the netlist's .step sweeps, times
// --mc draws of its .tol tolerances, through the study layer; this file
// gives only how one point of a netlist runs.
#pragma once

#include "netlist.h"
#include "run.h"

#include <optional>

namespace capfront::netsim {

// Runs the study; rank 0 prints and writes. Returns the exit status: 0; 2
// for an error in the netlist or the options, found before the first run
// (the message on standard error); 3 when a run failed.
int run_many(const run_options& options, const circuit::netlist& nominal);

// For a single run: 2, with the message, when it was given an option that
// only a .step or Monte Carlo takes.
std::optional<int> refuse_study_options(const run_options& options);

}  // namespace capfront::netsim
