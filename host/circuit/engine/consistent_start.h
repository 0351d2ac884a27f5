// A consistent start of the DAE at time t: values y and derivatives y' that
// satisfy F(t, y, y') = 0 and the time derivative of every algebraic row
// (so that a source driving a capacitive port directly gets the current its
// slope asks for), while keeping the circuit's states (capacitor voltages,
// inductor currents, the components' differentiated combinations) as close
// to their targets as the circuit allows.
#pragma once

#include "assembly.h"

#include <Eigen/Dense>

#include <vector>

namespace capfront::circuit {

struct state_target {
  double value = 0.0;
  bool must_keep = false;  // a value the user gave: not keeping it is an error
};

// The value of every state functional for y.
std::vector<double> state_values(const circuit& c, const Eigen::VectorXd& y);

// Targets from a solution (the operating point, or the state at an event).
std::vector<state_target> targets_from(const circuit& c, const Eigen::VectorXd& y);
// Targets from the given initial values (IC=, .ic, _0), zero elsewhere.
std::vector<state_target> targets_given(const circuit& c);

// Improves y and y' in place (y is also the starting guess). Throws
// solver_error naming the equations and unknowns that cannot be made to
// agree, or a given initial value the circuit does not allow.
void consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                      Eigen::VectorXd& yp);

// The two ways consistent_start chooses between by the circuit's size, each
// usable on any circuit (the tests compare them on the same one): dense
// decompositions of the whole 2n-column system, or sparse ones on M's
// blocks and on the circuit's pattern.
void dense_consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                            Eigen::VectorXd& yp);
void sparse_consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                             Eigen::VectorXd& yp);

}  // namespace capfront::circuit
