// Switching events during a transient: the state just past a located
// crossing (where the mode flags are read, never at the root itself, where
// a switching function is zero and no flag is set), and the guard against a
// crossing that keeps repeating at one instant.
#pragma once

#include "assembly.h"

#include <Eigen/Dense>

#include <span>

namespace capfront::circuit {

// The smallest step past `t` along y + delta y' at which every switching
// function k with direction[k] != 0 has the sign of its direction (+1
// rising, -1 falling); the mode flags are evaluated there.
struct past_state {
  double delta;
  Eigen::VectorXd y;
};
past_state state_past(dae_system& dae, double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp,
                      std::span<const int> direction, double horizon);

// Whether every switching function k with direction[k] != 0 already has the
// sign of its direction in state y.
bool crossed(dae_system& dae, double t, const Eigen::VectorXd& y, std::span<const int> direction);
// Whether some switching function k with direction[k] != 0 is still strictly
// on the side it comes from (not yet at zero) in state y.
bool short_of(dae_system& dae, double t, const Eigen::VectorXd& y, std::span<const int> direction);

// Counts events at one instant; throws solver_error naming the instance when
// one repeats more often than `limit` times.
class event_guard {
 public:
  static constexpr int limit = 10;
  void record(const dae_system& dae, double t, std::span<const int> found);

 private:
  double last_ = -1e300;
  int repeats_ = 0;
};

}  // namespace capfront::circuit
