// The dense decompositions the consistent start uses, each compiled in a
// unit of its own: Eigen's templates of one decomposition take seconds to
// compile, and the start's own code changes far more often than they do.
#pragma once

#include <Eigen/Core>

namespace capfront::circuit {

// The least-squares solution of A x = b of least norm (a complete
// orthogonal decomposition of A).
Eigen::VectorXd least_norm_solution(const Eigen::MatrixXd& A, const Eigen::VectorXd& b);

// A's rank and a basis of its null space (full-pivot LU); the kernel has no
// columns when the rank is full.
struct rank_and_kernel {
  Eigen::Index rank = 0;
  Eigen::MatrixXd kernel;
};
rank_and_kernel rank_and_kernel_of(const Eigen::MatrixXd& A);

// The eigen decomposition of a symmetric E: the values in increasing order,
// the vectors as columns.
struct symmetric_eigen {
  Eigen::VectorXd values;
  Eigen::MatrixXd vectors;
};
symmetric_eigen symmetric_eigen_of(const Eigen::MatrixXd& E);

}  // namespace capfront::circuit
