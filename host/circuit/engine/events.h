// Switching events during a transient: the state just past a located
// crossing (where the mode flags are read, never at the root itself, where
// a switching function is zero and no flag is set), the guard against a
// crossing that keeps repeating at one instant, and what each event changed.
#pragma once

#include "assembly.h"

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// One instance's change of mode at an event, in its declaration's words
// ("open", "closed") or, where it names none, as its mode flags ("mode 10").
struct mode_change {
  std::string instance;  // as netsim names it: "n1", "x1.n2"
  std::string before, after;
};
struct switching_event {
  double t;
  std::vector<mode_change> changes;  // in instance order; empty if no flag moved
};

// The instances whose mode flags differ between `before` and `after` (every
// instance's flags in instance order, as dae_system::modes gives them).
std::vector<mode_change> mode_changes(const circuit& c, std::span<const std::int32_t> before,
                                      std::span<const std::int32_t> after);

// Told of every switching event as it is counted.
using event_sink = std::function<void(const switching_event&)>;

// "n1: open → closed, n2: closed → open" with `between` = ": "; a change
// with the same before and after (a mode left and taken again at once) is
// named with its instance alone.
std::string describe(const switching_event& event, std::string_view between);

}  // namespace capfront::circuit
