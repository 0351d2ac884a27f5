/*
 * Finds a matrix's rank and null space with one fully pivoted LU.
 */
#include "dense_decompositions.h"

#include <Eigen/LU>

namespace capfront::circuit {

rank_and_kernel rank_and_kernel_of(const Eigen::MatrixXd& A) {
  const Eigen::FullPivLU<Eigen::MatrixXd> lu(A);
  rank_and_kernel r{lu.rank(), Eigen::MatrixXd(A.cols(), 0)};
  // Eigen returns one zero column for a trivial kernel; the guard keeps zero columns instead.
  if (r.rank < A.cols()) r.kernel = lu.kernel();
  return r;
}

}  // namespace capfront::circuit
