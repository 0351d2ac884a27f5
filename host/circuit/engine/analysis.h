// What every analysis reports: rows of the solution as it goes, and the
// counts a run's summary line shows.
#pragma once

#include <Eigen/Dense>

#include <functional>

namespace capfront::circuit {

struct run_statistics {
  long steps = 0, rejected = 0, jacobians = 0, residual_calls = 0, events = 0, newton_iterations = 0;
};

// One row of the solution: the independent variable (time, or the swept
// value) and every unknown.
using row_sink = std::function<void(double x, const Eigen::VectorXd& y)>;
using progress_sink = std::function<void(double x)>;

}  // namespace capfront::circuit
