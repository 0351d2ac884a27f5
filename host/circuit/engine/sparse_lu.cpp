/*
 * Wraps KLU for real and complex matrices that share one fixed sparsity pattern. The constructor
 * orders the pattern once, factor computes or refreshes the numeric part, and solve uses it.
 * numeric_ is null until a factorisation succeeds and again after one fails, which is how factor
 * knows whether there is a pivot order to reuse.
 */
#include "sparse_lu.h"

#include <algorithm>
#include <string>
#include <type_traits>

namespace capfront::circuit {

namespace {
constexpr bool complex_of(const std::complex<double>*) { return true; }
constexpr bool complex_of(const double*) { return false; }
}  // namespace

// Keeps a reference to pattern, which must outlive this object: factor and solve read it again.
template <class Scalar>
sparse_lu<Scalar>::sparse_lu(const sparse_matrix& pattern) : pattern_(pattern) {
  klu_defaults(&common_);
  const int n = static_cast<int>(pattern.rows());
  symbolic_ = klu_analyze(n, const_cast<int*>(pattern.outerIndexPtr()), const_cast<int*>(pattern.innerIndexPtr()),
                          &common_);
  if (!symbolic_) throw circuit_error("KLU could not order the circuit's matrix (status " +
                                      std::to_string(common_.status) + ")");
}

template <class Scalar>
sparse_lu<Scalar>::~sparse_lu() {
  if (numeric_) klu_free_numeric(&numeric_, &common_);
  klu_free_symbolic(&symbolic_, &common_);
}

template <class Scalar>
bool sparse_lu<Scalar>::factor(std::span<const Scalar> values, bool reuse_pivots, double rcond_floor) noexcept {
  constexpr bool complex = complex_of(static_cast<const Scalar*>(nullptr));
  int* p = const_cast<int*>(pattern_.outerIndexPtr());
  int* i = const_cast<int*>(pattern_.innerIndexPtr());
  // KLU takes complex values as pairs of doubles, real part first, which is how std::complex lays
  // them out.
  auto* x = const_cast<double*>(reinterpret_cast<const double*>(values.data()));
  auto rcond = [&] {
    return (complex ? klu_z_rcond(symbolic_, numeric_, &common_) : klu_rcond(symbolic_, numeric_, &common_)) != 0
               ? common_.rcond : 0.0;
  };
  if (numeric_ && reuse_pivots) {
    // The same pivot order while it holds up (the values of one Newton
    // solve or one integration change little); a fresh factorisation when
    // a pivot has become too small for it.
    const int ok = complex ? klu_z_refactor(p, i, x, symbolic_, numeric_, &common_)
                           : klu_refactor(p, i, x, symbolic_, numeric_, &common_);
    // Stricter than the fresh check below: with a floor of 1e-15, reused pivots need 1e-12, and
    // 1e-13 leads to a new factorisation that may still pass.
    if (ok && rcond() >= 1e3 * rcond_floor) return true;
  }
  if (numeric_) klu_free_numeric(&numeric_, &common_);
  numeric_ = complex ? klu_z_factor(p, i, x, symbolic_, &common_) : klu_factor(p, i, x, symbolic_, &common_);
  if (!numeric_ || common_.status == KLU_SINGULAR) {
    if (numeric_) klu_free_numeric(&numeric_, &common_);
    return false;
  }
  if (rcond() < rcond_floor) {
    // The pivots are only too uneven, so no one column is named.
    common_.singular_col = -1;
    klu_free_numeric(&numeric_, &common_);
    return false;
  }
  return true;
}

template <class Scalar>
void sparse_lu<Scalar>::solve(Scalar* b) noexcept {
  const int n = static_cast<int>(pattern_.rows());
  if constexpr (std::is_same_v<Scalar, double>)
    klu_solve(symbolic_, numeric_, n, 1, b, &common_);
  else
    klu_z_solve(symbolic_, numeric_, n, 1, reinterpret_cast<double*>(b), &common_);
}

// The member bodies live only here, so another Scalar needs its own line.
template class sparse_lu<double>;
template class sparse_lu<std::complex<double>>;

}  // namespace capfront::circuit
