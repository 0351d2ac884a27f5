// The DC solution of the circuit's DAE: capacitors open, inductors shorted,
// derivatives zero. Newton's method on the same residuals and Jacobian the
// transient uses, its step halved back from a trial point where a value is
// not finite, with gmin stepping and then source stepping when plain
// Newton fails, and the components' mode flags iterated until they agree
// with the solution.
#pragma once

#include "assembly.h"

#include <Eigen/Dense>

namespace capfront::circuit {

struct newton_statistics {
  long iterations = 0, residual_calls = 0, jacobians = 0;
};

// Solves F(t, y, 0) = 0 starting from `y`. Throws solver_error.
void solve_operating_point(dae_system& dae, double t, Eigen::VectorXd& y, newton_statistics& stats);

// Throws elaboration_error for a node with no DC path to ground (naming the
// node and the line of an element on it).
void check_dc_paths(dae_system& dae, double t);

// Convergence weights: vntol for node voltages, abstol for the rest.
double tolerance_of(const circuit& c, int unknown, double value);

}  // namespace capfront::circuit
