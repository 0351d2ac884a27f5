/*
 * Solves possibly singular or overdetermined sparse systems through SuiteSparseQR. Both entry
 * points wrap their Eigen matrix in a workspace that starts cholmod, holds long-indexed copies of
 * the arrays and finishes cholmod on leaving scope. The least-squares solver keeps a factorization
 * object so that it can solve twice; the null-space builder takes only R and the column order and
 * back-substitutes in Eigen. What cholmod allocates must be freed while the workspace lives, since
 * each free needs its common block.
 */
#include "sparse_qr.h"

#include <SuiteSparseQR.hpp>

#include <optional>
#include <vector>

namespace capfront::circuit {
namespace {

// cholmod's workspace and its long-indexed view of an Eigen matrix.
class qr_workspace {
 public:
  // Reads nonZeros() entries from the start of the arrays, so A must be compressed. The copied
  // indices have the width that CHOLMOD_LONG promises below.
  explicit qr_workspace(const sparse_matrix& A) : p_(A.outerIndexPtr(), A.outerIndexPtr() + A.cols() + 1),
                                                  i_(A.innerIndexPtr(), A.innerIndexPtr() + A.nonZeros()),
                                                  x_(A.valuePtr(), A.valuePtr() + A.nonZeros()) {
    cholmod_l_start(&cc_);
    view_.nrow = static_cast<std::size_t>(A.rows());
    view_.ncol = static_cast<std::size_t>(A.cols());
    view_.nzmax = x_.size();
    view_.p = p_.data();
    view_.i = i_.data();
    view_.x = x_.data();
    // Zero means unsymmetric storage: both triangles are read, even where A happens to be
    // symmetric.
    view_.stype = 0;
    view_.itype = CHOLMOD_LONG;
    view_.xtype = CHOLMOD_REAL;
    view_.dtype = CHOLMOD_DOUBLE;
    view_.sorted = 1;
    view_.packed = 1;
  }
  ~qr_workspace() { cholmod_l_finish(&cc_); }
  // A copy's view would still point into the first object's vectors.
  qr_workspace(const qr_workspace&) = delete;
  qr_workspace& operator=(const qr_workspace&) = delete;

  cholmod_sparse* matrix() { return &view_; }
  cholmod_common* common() { return &cc_; }

 private:
  std::vector<SuiteSparse_long> p_, i_;
  std::vector<double> x_;
  cholmod_sparse view_{};
  cholmod_common cc_{};
};

}  // namespace

Eigen::VectorXd least_squares(const sparse_matrix& A, const Eigen::VectorXd& b) {
  qr_workspace w(A);
  cholmod_common* cc = w.common();
  SuiteSparseQR_factorization<double>* qr =
      SuiteSparseQR_factorize<double>(SPQR_ORDERING_DEFAULT, SPQR_DEFAULT_TOL, w.matrix(), cc);
  if (!qr) throw circuit_error("sparse QR failed (out of memory?)");
  // x = E R^-1 Q^T b, on the columns R keeps.
  const auto solve = [&](Eigen::VectorXd rhs) -> std::optional<Eigen::VectorXd> {
    // B borrows the storage of rhs, so unlike Y and X it is not freed here.
    cholmod_dense B{};
    B.nrow = B.d = B.nzmax = static_cast<std::size_t>(rhs.size());
    B.ncol = 1;
    B.x = rhs.data();
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* Y = SuiteSparseQR_qmult<double>(SPQR_QTX, qr, &B, cc);
    cholmod_dense* X = Y ? SuiteSparseQR_solve<double>(SPQR_RETX_EQUALS_B, qr, Y, cc) : nullptr;
    std::optional<Eigen::VectorXd> x;
    if (X) x = Eigen::Map<const Eigen::VectorXd>(static_cast<const double*>(X->x), A.cols());
    cholmod_l_free_dense(&Y, cc);
    cholmod_l_free_dense(&X, cc);
    return x;
  };
  // One step of refinement takes off the rounding of a poorly scaled system.
  auto x = solve(b);
  // The residual goes through the same factors; if this second solve fails, the first x stands.
  if (x)
    if (const auto correction = solve(b - A * *x)) *x += *correction;
  // Freed ahead of the throw, which would otherwise leak it.
  SuiteSparseQR_free(&qr, cc);
  if (!x) throw circuit_error("sparse QR failed (out of memory?)");
  return *x;
}

Eigen::MatrixXd null_space(const sparse_matrix& A) {
  qr_workspace w(A);
  cholmod_sparse* R = nullptr;
  SuiteSparse_long* E = nullptr;
  // With A.rows() as the economy size R keeps all its rows; those from the rank on are filtered
  // out below.
  const auto rank = SuiteSparseQR<double>(SPQR_ORDERING_DEFAULT, SPQR_DEFAULT_TOL, A.rows(), w.matrix(), &R, &E,
                                          w.common());
  if (!R) throw circuit_error("sparse QR failed (out of memory?)");
  // A E = Q [R11 R12]: x = E [-R11^-1 R12 v; v] for each unit v.
  const int n = static_cast<int>(A.cols()), r = static_cast<int>(rank);
  std::vector<Eigen::Triplet<double>> entries;
  const auto* Rp = static_cast<const SuiteSparse_long*>(R->p);
  const auto* Ri = static_cast<const SuiteSparse_long*>(R->i);
  const auto* Rx = static_cast<const double*>(R->x);
  for (int j = 0; j < n; ++j)
    for (auto e = Rp[j]; e < Rp[j + 1]; ++e)
      if (Ri[e] < r) entries.emplace_back(static_cast<int>(Ri[e]), j, Rx[e]);
  sparse_matrix upper(r, n);
  upper.setFromTriplets(entries.begin(), entries.end());
  // At full column rank this is n x 0 and is returned as it stands.
  Eigen::MatrixXd kernel = Eigen::MatrixXd::Zero(n, n - r);
  if (n > r) {
    const sparse_matrix R11 = upper.leftCols(r);
    const Eigen::MatrixXd R12 = upper.rightCols(n - r);
    // For A = [1 1], R11 equals R12, so u = -1 and the kernel column is (-1, 1).
    const Eigen::MatrixXd u = -R11.triangularView<Eigen::Upper>().solve(R12);
    for (int k = 0; k < n - r; ++k) {
      // A null E means the columns kept their order.
      for (int i = 0; i < r; ++i) kernel(E ? E[i] : i, k) = u(i, k);
      kernel(E ? E[r + k] : r + k, k) = 1.0;
    }
  }
  cholmod_l_free_sparse(&R, w.common());
  if (E) cholmod_l_free(n, sizeof(SuiteSparse_long), E, w.common());
  return kernel;
}

}  // namespace capfront::circuit
