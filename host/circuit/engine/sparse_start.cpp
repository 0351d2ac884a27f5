// The consistent start on sparse matrices: y and y' together, by Newton's
// method while the circuit is nonlinear, each step one symmetric system of
// Lagrange's conditions solved by a rank-revealing sparse QR:
//  - F = 0 and the time derivative of every algebraic constraint,
//    W^T (F_t + F_y y') = 0, with W from M's blocks, hold;
//  - the states the user gave keep their values exactly;
//  - the other states change least in the circuit's energy (C dv^2, L di^2
//    with the mutual terms): a jump the circuit forces then conserves the
//    charge at a node between capacitors and the flux of coupled windings,
//    as the impulsive currents of a real jump do;
//  - what nothing determines (the rate of the current of a voltage source
//    across a capacitor) keeps its value.
// What cannot be met is named: the equations that contradict each other, or
// a given value the circuit does not allow.
#include "algebraic_combinations.h"
#include "consistent_start.h"
#include "operating_point.h"
#include "sparse_lu.h"
#include "sparse_qr.h"
#include "start_messages.h"
#include "state_energy.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace capfront::circuit {
namespace {

// The Jacobian's values, in the pattern's order, as a matrix without the
// pattern's zeros.
sparse_matrix with_values(const sparse_matrix& pattern, const std::vector<double>& values) {
  sparse_matrix A = pattern;
  std::copy(values.begin(), values.end(), A.valuePtr());
  A.prune(0.0);
  return A;
}

struct evaluation {
  Eigen::VectorXd F, Ft;
  sparse_matrix J, M;  // dF/dy and dF/dy'
};

evaluation evaluate(dae_system& dae, double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp) {
  const int n = dae.size();
  evaluation e{Eigen::VectorXd(n), Eigen::VectorXd(n), {}, {}};
  std::vector<double> J(dae.nonzeros()), M(dae.nonzeros());
  if (dae.residual(t, y.data(), yp.data(), e.F.data()) ||
      dae.jacobian(t, y.data(), yp.data(), 0.0, std::span<double>(J)) ||
      dae.derivative_jacobian(t, y.data(), std::span<double>(M)) || dae.time_derivative(t, y.data(), e.Ft.data()))
    throw solver_error("consistent start: " + dae.error());
  e.J = with_values(dae.pattern(), J);
  e.M = with_values(dae.pattern(), M);
  return e;
}

// Which states a step holds on their targets exactly; the others change
// least in energy.
enum class held_states { all, given, none };

// One Newton step (dy, dy') of the start (see the top of the file):
// Lagrange's conditions of the least change of the states' energy
// subject to F's rows, J dy + M dy' = -F, the time derivative of every
// constraint, W^T J dy' = -W^T (F_t + J y'), and the states `held` keeps,
// S_h dy = d_h:
//   [Q  H^T] [du]   [S^T E d]
//   [H   0 ] [ l] = [  h    ]     Q = [S^T E S 0; 0 0], du = (dy, dy').
// Scaled symmetrically, each column to its largest coefficient in H and S
// (so that volts and amperes, and their rates, weigh alike), each row of H
// to a largest entry of one, the energy to a largest diagonal of one.
std::pair<Eigen::VectorXd, Eigen::VectorXd> start_step(const circuit& c, const evaluation& e,
                                                       const algebraic_combinations& ac,
                                                       const std::vector<state_target>& targets, held_states held,
                                                       const Eigen::VectorXd& y, const Eigen::VectorXd& yp) {
  const int n = c.size(), na = static_cast<int>(ac.W.cols());
  const auto [S, energy] = states_of(c, e.M);
  const sparse_matrix WJ = sparse_matrix(ac.W.transpose()) * e.J;
  Eigen::VectorXd d = -(S * y);
  std::vector<int> kept;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    d[k] += targets[k].value;
    if (held == held_states::all || (held == held_states::given && targets[k].must_keep))
      kept.push_back(static_cast<int>(k));
  }
  // H, by rows: F's (n), the differentiated constraints (na), the kept
  // states. Row k of F, for the home k of constraint c, is replaced by the
  // constraint itself, W_c^T J dy = -W_c^T F (its M part cancels): a sum of
  // current balances around a group of capacitors then fixes the group's
  // common voltage directly, not as the small difference of rows that their
  // capacitive terms dominate.
  std::vector<int> constraint_at(n, -1);
  for (int k = 0; k < na; ++k)
    if (constraint_at[ac.home[k]] < 0) constraint_at[ac.home[k]] = k;
  std::vector<Eigen::Triplet<double>> h_entries;
  const auto put = [&](const sparse_matrix& block, int row, int column, bool replaced_rows) {
    for (int j = 0; j < block.cols(); ++j)
      for (sparse_matrix::InnerIterator it(block, j); it; ++it)
        if (!replaced_rows || constraint_at[it.row()] < 0)
          h_entries.emplace_back(row + static_cast<int>(it.row()), column + j, it.value());
  };
  put(e.J, 0, 0, true);
  put(e.M, 0, n, true);
  put(WJ, n, n, false);
  for (int j = 0; j < n; ++j)
    for (sparse_matrix::InnerIterator it(WJ, j); it; ++it)
      if (const int k = static_cast<int>(it.row()); constraint_at[ac.home[k]] == k)
        h_entries.emplace_back(ac.home[k], j, it.value());
  const int rows = n + na + static_cast<int>(kept.size());
  Eigen::VectorXd h(rows);
  h.head(n) = -e.F;
  const Eigen::VectorXd WF = ac.W.transpose() * e.F;
  for (int k = 0; k < na; ++k)
    if (constraint_at[ac.home[k]] == k) h[ac.home[k]] = -WF[k];
  h.segment(n, na) = -(ac.W.transpose() * (e.Ft + e.J * yp));
  for (std::size_t q = 0; q < kept.size(); ++q) {
    for (const auto& [u, a] : c.states[kept[q]].terms)
      if (u >= 0) h_entries.emplace_back(n + na + static_cast<int>(q), u, a);
    h[n + na + static_cast<int>(q)] = d[kept[q]];
  }
  sparse_matrix H(rows, 2 * n);
  H.setFromTriplets(h_entries.begin(), h_entries.end());
  const sparse_matrix St = S.transpose();
  const sparse_matrix Q = St * energy * S;
  const Eigen::VectorXd g = St * (energy * d);

  Eigen::VectorXd D = Eigen::VectorXd::Ones(2 * n), R = Eigen::VectorXd::Ones(rows);
  for (int j = 0; j < 2 * n; ++j) {
    double peak = 0.0;
    for (sparse_matrix::InnerIterator it(H, j); it; ++it) peak = std::max(peak, std::abs(it.value()));
    if (j < n)
      for (sparse_matrix::InnerIterator it(S, j); it; ++it) peak = std::max(peak, std::abs(it.value()));
    if (peak > 0.0) D[j] = 1.0 / peak;
  }
  Eigen::VectorXd row_peak = Eigen::VectorXd::Zero(rows);
  for (int j = 0; j < 2 * n; ++j)
    for (sparse_matrix::InnerIterator it(H, j); it; ++it)
      row_peak[it.row()] = std::max(row_peak[it.row()], std::abs(it.value()) * D[j]);
  for (int r = 0; r < rows; ++r)
    if (row_peak[r] > 0.0) R[r] = 1.0 / row_peak[r];
  double energy_peak = 0.0;
  for (int j = 0; j < n; ++j) energy_peak = std::max(energy_peak, D[j] * D[j] * Q.coeff(j, j));
  const double energy_scale = energy_peak > 0.0 ? 1.0 / energy_peak : 1.0;

  std::vector<Eigen::Triplet<double>> entries;
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(2 * n + rows);
  for (int j = 0; j < n; ++j) {
    for (sparse_matrix::InnerIterator it(Q, j); it; ++it)
      entries.emplace_back(static_cast<int>(it.row()), j, energy_scale * D[it.row()] * it.value() * D[j]);
    rhs[j] = energy_scale * D[j] * g[j];
  }
  for (int j = 0; j < 2 * n; ++j)
    for (sparse_matrix::InnerIterator it(H, j); it; ++it) {
      const double v = R[it.row()] * it.value() * D[j];
      entries.emplace_back(2 * n + static_cast<int>(it.row()), j, v);
      entries.emplace_back(j, 2 * n + static_cast<int>(it.row()), v);
    }
  rhs.tail(rows) = R.cwiseProduct(h);
  sparse_matrix K(2 * n + rows, 2 * n + rows);
  K.setFromTriplets(entries.begin(), entries.end());
  const Eigen::VectorXd du = D.cwiseProduct(least_squares(K, rhs).head(2 * n));
  return {du.head(n), du.tail(n)};
}

// The size of the terms that cancel in each row of F at (y, y').
Eigen::VectorXd row_terms(const evaluation& e, const Eigen::VectorXd& y, const Eigen::VectorXd& yp) {
  const Eigen::VectorXd sources = (e.F - e.J * y - e.M * yp).cwiseAbs();
  return sparse_matrix(e.J.cwiseAbs()) * y.cwiseAbs() + sparse_matrix(e.M.cwiseAbs()) * yp.cwiseAbs() + sources;
}

// Whether each row of F and each differentiated constraint holds, against
// the size of the terms that cancel in it (rounding is not a miss); the
// names of those that do not, and of their unknowns.
struct unmet {
  std::string rows, involved;
  bool empty() const { return rows.empty(); }
};

unmet check(const circuit& c, const evaluation& e, const algebraic_combinations& ac, const Eigen::VectorXd& y,
            const Eigen::VectorXd& yp) {
  const int n = c.size();
  const sparse_matrix W = ac.W, WJ = sparse_matrix(ac.W.transpose()) * e.J;
  const Eigen::VectorXd terms = row_terms(e, y, yp);
  const Eigen::VectorXd G = W.transpose() * (e.Ft + e.J * yp);
  const Eigen::VectorXd G_terms = sparse_matrix(W.cwiseAbs().transpose()) * e.Ft.cwiseAbs() +
                                  sparse_matrix(WJ.cwiseAbs()) * yp.cwiseAbs();
  const double floor = 1e-3 * std::max(terms.size() ? terms.maxCoeff() : 0.0, G_terms.size() ? G_terms.maxCoeff() : 0.0);
  unmet u;
  std::vector<bool> value_named(n, false), rate_named(n, false);
  const auto name = [&](const sparse_matrix& rows, int r, std::vector<bool>& named, bool rate) {
    for (int j = 0; j < n; ++j)
      if (rows.coeff(r, j) != 0.0 && !named[j]) {
        named[j] = true;
        u.involved += (u.involved.empty() ? "" : ", ") + (rate ? "d" + c.unknowns[j].name + "/dt" : c.unknowns[j].name);
      }
  };
  for (int r = 0; r < n; ++r)
    if (!(std::abs(e.F[r]) <= 1e-9 * std::max(terms[r], floor) + 1e-300)) {
      u.rows += (u.rows.empty() ? "" : "; ") + c.row_names[r];
      name(e.J, r, value_named, false);
      name(e.M, r, rate_named, true);
    }
  for (int k = 0; k < G.size(); ++k)
    if (!(std::abs(G[k]) <= 1e-9 * std::max(G_terms[k], floor) + 1e-300)) {
      u.rows += (u.rows.empty() ? "" : "; ") + c.row_names[ac.home[k]] + " (differentiated)";
      name(WJ, k, rate_named, true);
    }
  return u;
}

// Newton's method on both parts from (y, y'); what is left unmet at the end.
unmet rounds(dae_system& dae, double t, const std::vector<state_target>& targets, held_states held, Eigen::VectorXd& y,
             Eigen::VectorXd& yp) {
  const circuit& c = dae.model();
  for (int iteration = 0; iteration < 20; ++iteration) {
    const evaluation e = evaluate(dae, t, y, yp);
    const auto [dy, dyp] = start_step(c, e, find_algebraic_combinations(e.M), targets, held, y, yp);
    y += dy;
    yp += dyp;
    if (!y.allFinite() || !yp.allFinite()) {
      // A value that was not finite where nothing checks it (a slope in
      // time): the circuit's own evaluation names the instance.
      evaluate(dae, t, y, yp);
      throw solver_error(fmt::format("consistent start at t = {:.9g} s: the solution is not finite", t));
    }
    bool small = true;
    for (int k = 0; k < c.size(); ++k)
      if (std::abs(dy[k]) > 1e-10 * std::abs(y[k]) + 1e-3 * tolerance_of(c, k, y[k]) ||
          std::abs(dyp[k]) > 1e-10 * std::abs(yp[k]) + 1e-3 * tolerance_of(c, k, y[k]) / dae.time_scale)
        small = false;
    if (small) break;
  }
  const evaluation e = evaluate(dae, t, y, yp);
  return check(c, e, find_algebraic_combinations(e.M), y, yp);
}

// Puts each state on its target by moving one of its unknowns that no
// earlier state moved (a node of a capacitor given IC=): first the values
// the user gave, then the others.
void onto_targets(const circuit& c, const std::vector<state_target>& targets, Eigen::VectorXd& y) {
  std::vector<bool> moved(y.size(), false);
  for (const bool given : {true, false}) {
    const auto values = state_values(c, y);
    for (std::size_t k = 0; k < c.states.size(); ++k) {
      if (targets[k].must_keep != given) continue;
      for (auto term = c.states[k].terms.rbegin(); term != c.states[k].terms.rend(); ++term)
        if (term->first >= 0 && term->second != 0.0 && !moved[term->first]) {
          y[term->first] += (targets[k].value - values[k]) / term->second;
          moved[term->first] = true;
          break;
        }
    }
  }
}

// The start where every state keeps its target and the unknowns whose
// derivative appears are held where that puts them (a corner of a source,
// most events): F = 0 and the differentiated constraints solved for y' and
// the other unknowns, a square system on KLU in most circuits. False where
// it is not square, is singular, or leaves a row unmet (a state the circuit
// forces, a value only the rates determine); the general start then decides.
bool held_start(dae_system& dae, double t, Eigen::VectorXd& y, Eigen::VectorXd& yp) {
  const circuit& c = dae.model();
  const int n = dae.size();
  for (int iteration = 0; iteration < 8; ++iteration) {
    const evaluation e = evaluate(dae, t, y, yp);
    const auto ac = find_algebraic_combinations(e.M);
    const int na = static_cast<int>(ac.W.cols());
    std::vector<int> column_of(n, -1);
    int columns = n;
    for (int j = 0; j < n; ++j)
      if (e.M.col(j).nonZeros() == 0) column_of[j] = columns++;
    if (columns != n + na) return false;
    const sparse_matrix WJ = sparse_matrix(ac.W.transpose()) * e.J;
    std::vector<Eigen::Triplet<double>> entries;
    for (int j = 0; j < n; ++j) {
      for (sparse_matrix::InnerIterator it(e.M, j); it; ++it) entries.emplace_back(static_cast<int>(it.row()), j, it.value());
      for (sparse_matrix::InnerIterator it(WJ, j); it; ++it) entries.emplace_back(n + static_cast<int>(it.row()), j, it.value());
      if (column_of[j] >= 0)
        for (sparse_matrix::InnerIterator it(e.J, j); it; ++it)
          entries.emplace_back(static_cast<int>(it.row()), column_of[j], it.value());
    }
    sparse_matrix A(columns, columns);
    A.setFromTriplets(entries.begin(), entries.end());
    A.makeCompressed();
    Eigen::VectorXd step(columns);
    step.head(n) = -e.F;
    step.tail(na) = -(ac.W.transpose() * (e.Ft + e.J * yp));
    real_sparse_lu lu(A);
    if (!lu.factor(std::span<const double>(A.valuePtr(), A.nonZeros()), false)) return false;
    lu.solve(step.data());
    if (!step.allFinite()) return false;
    yp += step.head(n);
    double change = 0.0, size = 0.0;
    for (int k = 0; k < n; ++k)
      if (column_of[k] >= 0) {
        y[k] += step[column_of[k]];
        change = std::max(change, std::abs(step[column_of[k]]));
        size = std::max(size, std::abs(y[k]));
      }
    if (change <= 1e-12 * size) break;
  }
  const evaluation e = evaluate(dae, t, y, yp);
  return check(c, e, find_algebraic_combinations(e.M), y, yp).empty();
}

// The first state whose value `y` misses, of those given a value (or of
// all of them), or -1.
int missed_target(const circuit& c, const std::vector<state_target>& targets, const Eigen::VectorXd& y, bool given_only) {
  const auto values = state_values(c, y);
  for (std::size_t k = 0; k < targets.size(); ++k)
    if ((targets[k].must_keep || !given_only) &&
        std::abs(values[k] - targets[k].value) > 1e-6 * (std::abs(targets[k].value) + 1e-9))
      return static_cast<int>(k);
  return -1;
}

}  // namespace

void sparse_consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                             Eigen::VectorXd& yp) {
  const circuit& c = dae.model();
  const Eigen::VectorXd y0 = y, yp0 = yp;
  // Most starts (at a corner, after an event with nothing forced) keep
  // every state: then nothing is weighed against anything.
  onto_targets(c, targets, y);
  if (held_start(dae, t, y, yp) && missed_target(c, targets, y, false) < 0) return;
  y = y0;
  yp = yp0;
  if (rounds(dae, t, targets, held_states::all, y, yp).empty() && missed_target(c, targets, y, false) < 0) return;
  y = y0;
  yp = yp0;
  const unmet kept = rounds(dae, t, targets, held_states::given, y, yp);
  const int missed = missed_target(c, targets, y, true);
  if (kept.empty() && missed < 0) return;
  // Unmet with the given values held: where the circuit can start once
  // they are let go, it is one of them it does not allow.
  if (std::any_of(targets.begin(), targets.end(), [](const state_target& s) { return s.must_keep; })) {
    Eigen::VectorXd y_free = y0, yp_free = yp0;
    if (rounds(dae, t, targets, held_states::none, y_free, yp_free).empty()) {
      const int k = missed_target(c, targets, y_free, true);
      if (k >= 0) throw forbidden_value(c, t, k, targets[k].value, state_values(c, y_free)[k]);
    }
  }
  if (!kept.empty()) throw contradiction(t, kept.rows, kept.involved);
  throw forbidden_value(c, t, missed, targets[missed].value, state_values(c, y)[missed]);
}

}  // namespace capfront::circuit
