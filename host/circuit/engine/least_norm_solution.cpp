/*
 * Solves A x = b by a complete orthogonal decomposition, which for a rank-deficient A still gives
 * the least-squares solution of smallest norm.
 */
#include "dense_decompositions.h"

#include <Eigen/QR>

namespace capfront::circuit {

Eigen::VectorXd least_norm_solution(const Eigen::MatrixXd& A, const Eigen::VectorXd& b) {
  return Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(A).solve(b);
}

}  // namespace capfront::circuit
