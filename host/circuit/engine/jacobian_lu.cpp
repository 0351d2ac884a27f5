#include "jacobian_lu.h"

#include <string>

namespace capfront::circuit {

jacobian_lu::jacobian_lu(dae_system& dae) : dae_(dae) {
  if (dae.sparse()) {
    values_.assign(dae.nonzeros(), 0.0);
    sparse_ = std::make_unique<real_sparse_lu>(dae.pattern());
  } else {
    J_.resize(dae.size(), dae.size());
  }
}

bool jacobian_lu::factor(double t, const double* y, const double* yp, double cj, const char* what) {
  if (sparse_) {
    if (dae_.jacobian(t, y, yp, cj, std::span<double>(values_))) throw solver_error(what + dae_.error());
    return sparse_->factor(values_, true);
  }
  if (dae_.jacobian(t, y, yp, cj, J_)) throw solver_error(what + dae_.error());
  // Rows scaled to a largest entry of one, so that a rank decision does not
  // depend on the units of an equation.
  scale_.resize(J_.rows());
  for (int r = 0; r < J_.rows(); ++r) {
    const double m = J_.row(r).cwiseAbs().maxCoeff();
    scale_[r] = m > 0.0 ? 1.0 / m : 1.0;
  }
  dense_.compute(scale_.asDiagonal() * J_);
  return dense_.isInvertible();
}

void jacobian_lu::solve(Eigen::VectorXd& b) {
  if (sparse_) {
    sparse_->solve(b.data());
  } else {
    // FullPivLU's own solve, x = Q U^-1 L^-1 P (S b), in storage kept across
    // calls: each output row solves once, and allocates nothing.
    work_.noalias() = dense_.permutationP() * (scale_.asDiagonal() * b);
    dense_.matrixLU().triangularView<Eigen::UnitLower>().solveInPlace(work_);
    dense_.matrixLU().triangularView<Eigen::Upper>().solveInPlace(work_);
    b.noalias() = dense_.permutationQ() * work_;
  }
}

int jacobian_lu::singular_unknown() const {
  if (!sparse_) return -1;
  const int k = sparse_->singular_column();
  return k >= 0 && k < dae_.size() ? k : -1;
}

Eigen::MatrixXd dense_jacobian(dae_system& dae, double t, const double* y, const char* what) {
  Eigen::MatrixXd J(dae.size(), dae.size());
  if (dae.jacobian(t, y, nullptr, 0.0, J)) throw solver_error(what + dae.error());
  return J;
}

}  // namespace capfront::circuit
