#include "consistent_start.h"
#include "algebraic_combinations.h"
#include "operating_point.h"
#include "start_messages.h"
#include "state_energy.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace capfront::circuit {

std::vector<double> state_values(const circuit& c, const Eigen::VectorXd& y) {
  std::vector<double> values;
  for (const auto& s : c.states) {
    double v = 0.0;
    for (const auto& [u, coefficient] : s.terms)
      if (u >= 0) v += coefficient * y[u];
    values.push_back(v);
  }
  return values;
}

std::vector<state_target> targets_from(const circuit& c, const Eigen::VectorXd& y) {
  std::vector<state_target> targets;
  for (double v : state_values(c, y)) targets.push_back({v, false});
  return targets;
}

std::vector<state_target> targets_given(const circuit& c) {
  std::vector<state_target> targets;
  for (const auto& s : c.states) targets.push_back({s.given.value_or(0.0), s.given.has_value()});
  return targets;
}

namespace {

void scale_rows(Eigen::MatrixXd& A, Eigen::VectorXd& b) {
  for (int r = 0; r < A.rows(); ++r) {
    const double m = A.row(r).cwiseAbs().maxCoeff();
    if (m > 0.0) {
      A.row(r) /= m;
      b[r] /= m;
    }
  }
}

std::string names_in_row(const circuit& c, const Eigen::MatrixXd& H, int row, int n) {
  std::string text;
  for (int j = 0; j < 2 * n; ++j)
    if (H(row, j) != 0.0) {
      const std::string name = j < n ? c.unknowns[j].name : "d" + c.unknowns[j - n].name + "/dt";
      text += (text.empty() ? "" : ", ") + name;
    }
  return text;
}

// The square root of the states' energy form on `rows`, for misses
// measured in rows scaled by `row_peak`, to a largest entry of one.
Eigen::MatrixXd energy_root(const Eigen::MatrixXd& energy, const std::vector<int>& rows, const Eigen::VectorXd& row_peak) {
  const Eigen::VectorXd peak = row_peak(rows);
  const Eigen::MatrixXd E = peak.asDiagonal() * energy(rows, rows) * peak.asDiagonal();
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(E);
  const Eigen::VectorXd root = eigen.eigenvalues().cwiseMax(0.0).cwiseSqrt();
  Eigen::MatrixXd R = eigen.eigenvectors() * root.asDiagonal() * eigen.eigenvectors().transpose();
  const double largest = R.cwiseAbs().maxCoeff();
  return largest > 0.0 ? Eigen::MatrixXd(R / largest) : R;
}

}  // namespace

namespace {

// Up to this size the dense start is as fast as the sparse one (0.1 ms at
// 24 unknowns); at 34 the sparse one takes half its time, at 400 a
// 170th.
constexpr int dense_start_limit = 24;

Eigen::MatrixXd rate_matrix(dae_system& dae, double t, const Eigen::VectorXd& y) {
  std::vector<double> values(dae.nonzeros());
  if (dae.derivative_jacobian(t, y.data(), std::span<double>(values)))
    throw solver_error("consistent start: " + dae.error());
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(dae.size(), dae.size());
  const auto& p = dae.pattern();
  for (int j = 0; j < dae.size(); ++j)
    for (int e = p.outerIndexPtr()[j]; e < p.outerIndexPtr()[j + 1]; ++e) M(p.innerIndexPtr()[e], j) = values[e];
  return M;
}

}  // namespace

void consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                      Eigen::VectorXd& yp) {
  // The dense start's decompositions of 2n x 2n matrices stay cheap for
  // small circuits.
  if (dae.sparse() && dae.size() > dense_start_limit) return sparse_consistent_start(dae, t, targets, y, yp);
  dense_consistent_start(dae, t, targets, y, yp);
}

void dense_consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                            Eigen::VectorXd& yp) {
  const circuit& c = dae.model();
  const int n = dae.size();
  // Every combination of rows in which the derivatives cancel is an
  // algebraic constraint (a row without derivatives is the simplest); its
  // time derivative must hold too.
  // dF/dy' where the start begins: M with the varying coefficients at y.
  const Eigen::MatrixXd M = rate_matrix(dae, t, y);
  const Eigen::MatrixXd W(find_algebraic_combinations(M.sparseView()).W);
  const Eigen::MatrixXd energy = states_of(c, M.sparseView()).energy;
  const int na = static_cast<int>(W.cols());
  const int m = n + na;
  const int ns = static_cast<int>(c.states.size());
  Eigen::MatrixXd J(n, n);
  Eigen::VectorXd F(n), Ft(n);

  std::vector<int> contradictions;
  Eigen::MatrixXd last_H;
  for (int iteration = 0; iteration < 20; ++iteration) {
    // Hard rows: F = 0, then d/dt of each algebraic row.
    if (dae.residual(t, y.data(), yp.data(), F.data()) || dae.jacobian(t, y.data(), yp.data(), 0.0, J) ||
        dae.time_derivative(t, y.data(), Ft.data()))
      throw solver_error("consistent start: " + dae.error());
    Eigen::MatrixXd H = Eigen::MatrixXd::Zero(m, 2 * n);
    Eigen::VectorXd h(m);
    H.block(0, 0, n, n) = J;
    H.block(0, n, n, n) = M;
    h.head(n) = -F;
    H.block(n, n, na, n) = W.transpose() * J;
    h.tail(na) = -(W.transpose() * (Ft + J * yp));
    scale_rows(H, h);
    // Columns scaled alike, so that volts and amperes per second weigh the same.
    Eigen::VectorXd D(2 * n);
    for (int j = 0; j < 2 * n; ++j) {
      const double mx = H.col(j).cwiseAbs().maxCoeff();
      D[j] = mx > 0.0 ? 1.0 / mx : 1.0;
    }
    const Eigen::MatrixXd Hs = H * D.asDiagonal();
    Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod(Hs);
    const Eigen::VectorXd particular = cod.solve(h);
    // Judged on the last round, against the size of the terms that cancel in
    // each row (not of the row's result): rounding is refined away, a true
    // contradiction stays.
    const Eigen::VectorXd miss = Hs * particular - h;
    Eigen::VectorXd u(2 * n);
    u << y, yp;
    const Eigen::VectorXd size = H.cwiseAbs() * u.cwiseAbs() + h.cwiseAbs();
    // The solve's rounding reaches every row at the scale of the largest.
    const double floor = 1e-3 * size.maxCoeff();
    contradictions.clear();
    for (int r = 0; r < m; ++r)
      if (std::abs(miss[r]) > 1e-9 * (1e-9 + std::max(size[r], floor))) contradictions.push_back(r);
    last_H = H;
    // Within what the equations leave free, keep the states at their targets.
    Eigen::FullPivLU<Eigen::MatrixXd> lu(Hs);
    Eigen::VectorXd step = particular;
    if (lu.rank() < 2 * n) {
      const Eigen::MatrixXd N = lu.kernel();
      Eigen::MatrixXd S = Eigen::MatrixXd::Zero(ns, 2 * n);
      Eigen::VectorXd s = Eigen::VectorXd::Zero(ns);
      const auto values = state_values(c, y);
      for (int k = 0; k < ns; ++k) {
        for (const auto& [u, coefficient] : c.states[k].terms)
          if (u >= 0) S(k, u) += coefficient;
        s[k] = targets[k].value - values[k];
      }
      Eigen::VectorXd row_peak(ns);
      for (int k = 0; k < ns; ++k) row_peak[k] = S.row(k).cwiseAbs().maxCoeff();
      scale_rows(S, s);
      S = S * D.asDiagonal();
      s -= S * particular;
      // First the values the user gave, then, in what they leave free, the
      // targets of those nobody gave, missed by the least change of the
      // circuit's energy; the least change takes what is left.
      Eigen::MatrixXd free = N;
      for (const bool given : {true, false}) {
        std::vector<int> rows;
        for (int k = 0; k < ns; ++k)
          if (targets[k].must_keep == given) rows.push_back(k);
        if (rows.empty() || free.cols() == 0) continue;
        Eigen::MatrixXd SF = S(rows, Eigen::all) * free;
        Eigen::VectorXd aim = s(rows);
        if (!given) {
          const Eigen::MatrixXd root = energy_root(energy, rows, row_peak);
          SF = root * SF;
          aim = root * aim;
        }
        const Eigen::VectorXd w = SF.completeOrthogonalDecomposition().solve(aim);
        step += free * w;
        s -= S * (free * w);
        Eigen::FullPivLU<Eigen::MatrixXd> left(SF);
        free = left.rank() == SF.cols() ? Eigen::MatrixXd(2 * n, 0) : Eigen::MatrixXd(free * left.kernel());
      }
    }
    const Eigen::VectorXd du = D.asDiagonal() * step;
    y += du.head(n);
    yp += du.tail(n);
    bool small = true;
    for (int k = 0; k < n; ++k)
      if (std::abs(du[k]) > 1e-10 * std::abs(y[k]) + 1e-3 * tolerance_of(c, k, y[k])) small = false;
    if (small) break;
  }
  if (!contradictions.empty()) {
    std::string rows;
    Eigen::MatrixXd involved = Eigen::MatrixXd::Zero(1, 2 * n);
    for (int r : contradictions) {
      int row = r;
      if (r >= n) W.col(r - n).cwiseAbs().maxCoeff(&row);
      rows += (rows.empty() ? "" : "; ") + c.row_names[row] + (r < n ? "" : " (differentiated)");
      involved.row(0) += last_H.row(r).cwiseAbs();
    }
    throw contradiction(t, rows, names_in_row(c, involved, 0, n));
  }
  const auto values = state_values(c, y);
  for (int k = 0; k < ns; ++k)
    if (targets[k].must_keep &&
        std::abs(values[k] - targets[k].value) > 1e-6 * (std::abs(targets[k].value) + 1e-9))
      throw forbidden_value(c, t, k, targets[k].value, values[k]);
}

}  // namespace capfront::circuit
