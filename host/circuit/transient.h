// The transient analysis: SUNDIALS IDA (variable-order BDF) on the circuit's
// DAE with its dense solver and the analytic Jacobian dF/dy + cj dF/dy',
// the components' switching functions as root functions, and stops at the
// corners of PULSE and PWL sources.
#pragma once

#include "analysis.h"
#include "assembly.h"
#include "netlist.h"

namespace capfront::circuit {

// The most rows a transient writes: a grid of more is refused before the run.
inline constexpr double max_transient_rows = 1e8;

// Rows at every multiple of tstep from tstart up to tstop (from IDA's
// interpolant), plus two at every switching event: before and after.
// Throws solver_error, or circuit_error for a grid of more than
// max_transient_rows.
void run_transient(dae_system& dae, const tran_analysis& tran, const row_sink& row, const progress_sink& progress,
                   run_statistics& stats);

}  // namespace capfront::circuit
