// The Newton matrix J = dF/dy + cj dF/dy' of a circuit, evaluated and
// factored by the circuit's linear solver (dense LU with rows scaled to a
// largest entry of one, or KLU), for the operating point, the DC sweep and
// the consistent start.
#pragma once

#include "assembly.h"
#include "sparse_lu.h"

#include <Eigen/LU>

#include <memory>
#include <vector>

namespace capfront::circuit {

class jacobian_lu {
 public:
  explicit jacobian_lu(dae_system& dae);

  // Evaluates and factors J at (t, y, y'); a null yp is y' = 0. Returns
  // false for a singular J; throws solver_error, prefixed with `what`, when
  // a component gives a value that is not finite.
  bool factor(double t, const double* y, const double* yp, double cj, const char* what);
  // b := J^-1 b, after a successful factor().
  void solve(Eigen::VectorXd& b);
  // The unknown KLU found without a pivot, or -1 (dense, or not known).
  int singular_unknown() const;

 private:
  dae_system& dae_;
  Eigen::MatrixXd J_;
  Eigen::VectorXd scale_;
  Eigen::VectorXd work_;  // a solve's scratch
  Eigen::FullPivLU<Eigen::MatrixXd> dense_;
  std::vector<double> values_;
  std::unique_ptr<real_sparse_lu> sparse_;
};

// The dense matrix J = dF/dy at (t, y) with y' = 0; throws solver_error.
Eigen::MatrixXd dense_jacobian(dae_system& dae, double t, const double* y, const char* what);

}  // namespace capfront::circuit
