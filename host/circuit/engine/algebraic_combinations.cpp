#include "algebraic_combinations.h"
#include "sparse_qr.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace capfront::circuit {
namespace {

// Blocks up to this many rows take a dense full-pivoting LU (exact rank
// decisions, cheap at this size); larger ones, a long chain of floating
// capacitors, the sparse QR.
constexpr int dense_block_limit = 200;

struct block {
  std::vector<int> rows, cols;
};

int root(std::vector<int>& parent, int k) {
  while (parent[k] != k) k = parent[k] = parent[parent[k]];
  return k;
}

// The connected parts of M's rows and columns (row r and column j meet
// where M(r, j) != 0); a row without entries is a part of its own.
std::vector<block> blocks_of(const sparse_matrix& M) {
  const int n = static_cast<int>(M.rows());
  std::vector<int> parent(2 * n);
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<bool> used_column(n, false);
  for (int j = 0; j < n; ++j)
    for (sparse_matrix::InnerIterator it(M, j); it; ++it) {
      parent[root(parent, static_cast<int>(it.row()))] = root(parent, n + j);
      used_column[j] = true;
    }
  std::vector<int> index(2 * n, -1);
  std::vector<block> blocks;
  const auto block_of = [&](int k) -> block& {
    int& b = index[root(parent, k)];
    if (b < 0) {
      b = static_cast<int>(blocks.size());
      blocks.emplace_back();
    }
    return blocks[b];
  };
  for (int r = 0; r < n; ++r) block_of(r).rows.push_back(r);
  for (int j = 0; j < n; ++j)
    if (used_column[j]) block_of(n + j).cols.push_back(j);
  return blocks;
}

// Weights equal but for rounding made exactly equal: the sum of the current
// balances around a group of capacitors then cancels the currents inside
// the group exactly, as it does in the circuit, and leaves no trace of them
// a thousand volts per microsecond could magnify.
void equalize(Eigen::Ref<Eigen::VectorXd> w) {
  std::vector<int> order(w.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return std::abs(w[a]) < std::abs(w[b]); });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const double before = std::abs(w[order[k - 1]]), here = std::abs(w[order[k]]);
    if (here - before <= 1e-12 * here) w[order[k]] = std::copysign(before, w[order[k]]);
  }
}

// The left null space of one block, from the block scaled to unit rows and
// columns so that a picofarad counts as much as a henry.
Eigen::MatrixXd left_null_space(const sparse_matrix& M, const block& b) {
  const int p = static_cast<int>(b.rows.size()), q = static_cast<int>(b.cols.size());
  std::vector<int> position(M.rows(), -1);
  for (int i = 0; i < p; ++i) position[b.rows[i]] = i;
  Eigen::MatrixXd Mb = Eigen::MatrixXd::Zero(p, q);
  for (int k = 0; k < q; ++k)
    for (sparse_matrix::InnerIterator it(M, b.cols[k]); it; ++it) Mb(position[it.row()], k) = it.value();
  Eigen::VectorXd r(p), c(q);
  for (int i = 0; i < p; ++i) r[i] = 1.0 / Mb.row(i).cwiseAbs().maxCoeff();
  for (int k = 0; k < q; ++k) c[k] = 1.0 / Mb.col(k).cwiseAbs().maxCoeff();
  const Eigen::MatrixXd scaled_transpose = (r.asDiagonal() * Mb * c.asDiagonal()).transpose();
  Eigen::MatrixXd kernel;
  if (p <= dense_block_limit) {
    Eigen::FullPivLU<Eigen::MatrixXd> lu(scaled_transpose);
    if (lu.rank() == p) return Eigen::MatrixXd(p, 0);
    kernel = lu.kernel();
  } else {
    kernel = null_space(scaled_transpose.sparseView());
  }
  Eigen::MatrixXd weights = r.asDiagonal() * kernel;
  for (int k = 0; k < weights.cols(); ++k) equalize(weights.col(k));
  return weights;
}

}  // namespace

algebraic_combinations find_algebraic_combinations(const sparse_matrix& M) {
  const int n = static_cast<int>(M.rows());
  algebraic_combinations found;
  std::vector<Eigen::Triplet<double>> entries;
  int na = 0;
  const auto add = [&](int row, double w) { entries.emplace_back(row, na, w); };
  for (const auto& b : blocks_of(M)) {
    if (b.rows.size() == 1 && !b.cols.empty()) continue;  // one row with derivatives: no combination
    if (b.cols.empty()) {  // a row without derivatives
      add(b.rows[0], 1.0);
      found.home.push_back(b.rows[0]);
      ++na;
      continue;
    }
    const Eigen::MatrixXd kernel = left_null_space(M, b);
    for (int k = 0; k < kernel.cols(); ++k) {
      int largest = 0;
      const double peak = kernel.col(k).cwiseAbs().maxCoeff(&largest);
      for (int i = 0; i < kernel.rows(); ++i)
        if (std::abs(kernel(i, k)) > 1e-13 * peak) add(b.rows[i], kernel(i, k));
      found.home.push_back(b.rows[largest]);
      ++na;
    }
  }
  found.W.resize(n, na);
  found.W.setFromTriplets(entries.begin(), entries.end());
  return found;
}

}  // namespace capfront::circuit
