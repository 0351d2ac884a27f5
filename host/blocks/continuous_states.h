// The continuous states of a block diagram (integrators, transfer functions
// in s, state-space blocks), integrated by SUNDIALS CVODE from one instant of
// the diagram to the next. Between instants the blocks of continuous sample
// time (sources, helpers, the state blocks' outputs) are evaluated at the
// solver's own times; discrete blocks and plug-ins hold their outputs.
#pragma once

#include "diagram_node.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capfront::blocks {

struct solver_settings {
  double relative_tolerance = 1e-6;
  double absolute_tolerance = 1e-9;
  std::optional<double> max_step;
};

class continuous_states {
 public:
  // `stateful` own the states, in sorted order; `between` are the blocks run
  // at the solver's times, in sorted order (the stateful ones among them).
  continuous_states(std::vector<diagram_node*> stateful, std::vector<diagram_node*> between,
                    const solver_settings& settings);
  ~continuous_states();
  continuous_states(const continuous_states&) = delete;
  continuous_states& operator=(const continuous_states&) = delete;

  size_t size() const { return x_.size(); }
  // Integrates from the time reached so far to t; throws run_error when the
  // solver fails.
  void advance(double t);
  // The inputs may jump at the time reached (a discrete hit, a change): the
  // next step starts afresh from there.
  void restart() { restart_ = true; }
  long steps() const;

  // The right-hand side for the solver: states in, derivatives out; returns
  // 0, or -1 with the reason kept when a block fails.
  int right_hand_side(double t, const double* x, double* dx);
  void solver_message(const char* text) { message_ = text; }

 private:
  struct solver;
  std::vector<diagram_node*> stateful_, between_;
  std::vector<size_t> offset_;  // of each stateful block's states in x_
  std::vector<double> x_;
  std::unique_ptr<solver> solver_;
  double time_ = 0.0;
  bool restart_ = false;
  std::string message_;
};

}  // namespace capfront::blocks
