// KLU's sparse LU of a circuit matrix, real or complex: the ordering found
// once from the pattern, then factored for each set of values (in the
// pattern's order) and solved in place. Singular matrices are reported, not
// thrown: the caller knows what to say about the circuit.
#pragma once

#include "assembly.h"

#include <klu.h>

#include <complex>
#include <span>

namespace capfront::circuit {

template <class Scalar>
class sparse_lu {
 public:
  // Throws circuit_error when KLU cannot order the pattern (out of memory).
  explicit sparse_lu(const sparse_matrix& pattern);
  ~sparse_lu();
  sparse_lu(const sparse_lu&) = delete;
  sparse_lu& operator=(const sparse_lu&) = delete;

  // False when the matrix is singular (a zero pivot, or a ratio of smallest
  // to largest pivot below `rcond_floor`); singular_column() then names the
  // unknown, or is -1. `reuse_pivots` keeps the last pivot order when it
  // still serves (values that change little between calls).
  bool factor(std::span<const Scalar> values, bool reuse_pivots, double rcond_floor = 1e-15) noexcept;
  // b := A^-1 b; only after a successful factor().
  void solve(Scalar* b) noexcept;
  int singular_column() const { return common_.singular_col; }

 private:
  const sparse_matrix& pattern_;
  klu_common common_;
  klu_symbolic* symbolic_ = nullptr;
  klu_numeric* numeric_ = nullptr;
};

using real_sparse_lu = sparse_lu<double>;
using complex_sparse_lu = sparse_lu<std::complex<double>>;

}  // namespace capfront::circuit
