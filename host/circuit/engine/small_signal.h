// The AC analysis and the DC sweep: the circuit linearised around its
// operating point, (j w M + dF/dy) X = B with the sources' AC phasors in B
// and every component in its operating-point mode; and the operating point
// again for each value of a swept source.
#pragma once

#include "analysis.h"
#include "assembly.h"
#include "netlist.h"

#include <Eigen/Core>

#include <functional>

namespace capfront::circuit {

using phasor_sink = std::function<void(double frequency, const Eigen::VectorXcd& x)>;

// dF/dy and dF/dy' at the operating point, in the order of the pattern's
// entries. Throws solver_error naming the analysis.
struct linearisation {
  std::vector<double> g, c;
};
linearisation linearise(dae_system& dae, run_statistics& stats, const char* analysis);
// The same as dense matrices, for the small circuits noise and pole-zero
// analyses take.
struct dense_linearisation {
  Eigen::MatrixXcd g, c;
};
dense_linearisation linearise_dense(dae_system& dae, run_statistics& stats, const char* analysis);

// The analysis frequencies of `ac`, in increasing order.
std::vector<double> ac_frequencies(const ac_analysis& ac);

// Throws solver_error.
void run_ac(dae_system& dae, const ac_analysis& ac, const phasor_sink& sink, run_statistics& stats);
// Throws elaboration_error for a source that is not in the circuit.
void run_dc_sweep(dae_system& dae, circuit& c, const dc_analysis& dc, const row_sink& row, run_statistics& stats);

}  // namespace capfront::circuit
