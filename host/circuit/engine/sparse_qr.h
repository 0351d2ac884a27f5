// SuiteSparseQR's rank-revealing sparse QR, for the systems of the sparse
// consistent start that may be singular or overdetermined: least-squares
// solutions that leave the directions the matrix does not determine
// unchanged (zero), and bases of the null space of a sparse block.
#pragma once

#include "assembly.h"

#include <Eigen/Dense>

namespace capfront::circuit {

// A least-squares solution x of A x = b (A m x n, any rank): where A is
// rank deficient, a basic one, zero in the columns its QR finds dependent.
// Throws circuit_error when SuiteSparseQR fails (out of memory).
Eigen::VectorXd least_squares(const sparse_matrix& A, const Eigen::VectorXd& b);

// A basis of { x : A x = 0 } as the columns of a dense n x (n - rank)
// matrix, for blocks small enough that this is cheap to hold.
Eigen::MatrixXd null_space(const sparse_matrix& A);

}  // namespace capfront::circuit
