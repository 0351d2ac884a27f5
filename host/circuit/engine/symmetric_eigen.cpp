/*
 * Decomposes a symmetric matrix into increasing eigenvalues and matching orthonormal eigenvectors,
 * reading its lower triangle only.
 */
#include "dense_decompositions.h"

#include <Eigen/Eigenvalues>

namespace capfront::circuit {

symmetric_eigen symmetric_eigen_of(const Eigen::MatrixXd& E) {
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(E);
  return {eigen.eigenvalues(), eigen.eigenvectors()};
}

}  // namespace capfront::circuit
