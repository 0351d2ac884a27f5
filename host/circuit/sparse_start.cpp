// The consistent start on sparse matrices. Its two parts, repeated as
// Newton's method while the circuit is nonlinear:
//  1. the values: every algebraic constraint W^T F = 0 (W from M's blocks)
//     holds, the states the user gave keep their values exactly, and the
//     other states change least in the circuit's energy (C dv^2, L di^2
//     with the mutual terms): a jump the circuit forces then conserves the
//     charge at a node between capacitors and the flux of coupled windings,
//     as the impulsive currents of a real jump do. A symmetric system of
//     Lagrange's conditions, solved by a rank-revealing sparse QR.
//  2. the rates, and the values only they determine: F's rows with the time
//     derivative of every constraint, W^T (F_t + F_y y') = 0, the states
//     held; solved the same way, so that a rate nothing determines (the
//     current of a voltage source across a capacitor, as a rate) keeps its
//     value.
// What cannot be met is named: the equations that contradict each other, or
// a given value the circuit does not allow.
#include "algebraic_combinations.h"
#include "consistent_start.h"
#include "operating_point.h"
#include "sparse_qr.h"
#include "start_messages.h"

#include <algorithm>
#include <cmath>
#include <map>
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

// The states as the rows of S, and the energy form of their misses: C for
// a capacitor's voltage, the inductance matrix for the inductors' currents,
// and for a component's combination the largest coefficient of M on its
// unknowns over the square of its own largest coefficient.
struct state_rows {
  sparse_matrix S, energy;
};

state_rows states_of(const circuit& c, const sparse_matrix& M) {
  const int ns = static_cast<int>(c.states.size()), n = c.size();
  std::vector<Eigen::Triplet<double>> s, w;
  std::map<std::vector<std::pair<int, double>>, std::vector<int>> by_terms;
  for (int k = ns - 1; k >= 0; --k) by_terms[c.states[k].terms].push_back(k);
  std::vector<bool> weighed(ns, false);
  const auto take = [&](const std::vector<std::pair<int, double>>& terms) {
    auto found = by_terms.find(terms);
    if (found == by_terms.end() || found->second.empty()) return -1;
    const int k = found->second.back();
    found->second.pop_back();
    weighed[k] = true;
    return k;
  };
  for (const auto& cap : c.capacitors)
    if (const int k = take({{cap.p, 1.0}, {cap.n, -1.0}}); k >= 0) w.emplace_back(k, k, cap.capacitance);
  std::vector<int> of_inductor;
  for (const auto& l : c.inductors) {
    of_inductor.push_back(take({{l.current, 1.0}}));
    if (of_inductor.back() >= 0) w.emplace_back(of_inductor.back(), of_inductor.back(), l.inductance);
  }
  for (const auto& m : c.mutuals)
    if (const int a = of_inductor[m.a], b = of_inductor[m.b]; a >= 0 && b >= 0) {
      w.emplace_back(a, b, m.m);
      w.emplace_back(b, a, m.m);
    }
  Eigen::VectorXd column_peak = Eigen::VectorXd::Zero(n);
  for (int j = 0; j < n; ++j)
    for (sparse_matrix::InnerIterator it(M, j); it; ++it) column_peak[j] = std::max(column_peak[j], std::abs(it.value()));
  for (int k = 0; k < ns; ++k) {
    double rate = 0.0, coefficient = 0.0;
    for (const auto& [u, a] : c.states[k].terms)
      if (u >= 0) {
        s.emplace_back(k, u, a);
        rate = std::max(rate, column_peak[u]);
        coefficient = std::max(coefficient, std::abs(a));
      }
    if (!weighed[k] && coefficient > 0.0) w.emplace_back(k, k, rate > 0.0 ? rate / (coefficient * coefficient) : 1.0);
  }
  state_rows r{sparse_matrix(ns, n), sparse_matrix(ns, ns)};
  r.S.setFromTriplets(s.begin(), s.end());
  r.energy.setFromTriplets(w.begin(), w.end());
  return r;
}

// Part 1: the change of y (see the top of the file). `keep_given` holds the
// given states exactly; else they are weighed with the others.
Eigen::VectorXd value_step(const circuit& c, const evaluation& e, const algebraic_combinations& ac,
                           const std::vector<state_target>& targets, bool keep_given, const Eigen::VectorXd& y) {
  const int n = c.size(), na = static_cast<int>(ac.W.cols());
  const auto [S, energy] = states_of(c, e.M);
  const sparse_matrix A = sparse_matrix(ac.W.transpose()) * e.J;
  const Eigen::VectorXd a = -(ac.W.transpose() * e.F);
  Eigen::VectorXd d = -(S * y);
  std::vector<int> kept;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    d[k] += targets[k].value;
    if (keep_given && targets[k].must_keep) kept.push_back(static_cast<int>(k));
  }
  const sparse_matrix St = S.transpose();
  const sparse_matrix Q = St * energy * S;
  const Eigen::VectorXd g = St * (energy * d);
  // Each unknown scaled to a unit of energy where a state weighs it, else
  // to its largest coefficient in a constraint, so that a picofarad and a
  // henry, volts and amperes weigh alike.
  const sparse_matrix At = A.transpose();
  Eigen::VectorXd D = Eigen::VectorXd::Ones(n);
  for (int j = 0; j < n; ++j) {
    double peak = 0.0;
    for (sparse_matrix::InnerIterator it(A, j); it; ++it) peak = std::max(peak, std::abs(it.value()));
    for (sparse_matrix::InnerIterator it(S, j); it; ++it) peak = std::max(peak, std::abs(it.value()));
    if (Q.coeff(j, j) > 0.0)
      D[j] = 1.0 / std::sqrt(Q.coeff(j, j));
    else if (peak > 0.0)
      D[j] = 1.0 / peak;
  }
  // Lagrange's conditions: [Q A^T S_kept^T; A 0 0; S_kept 0 0], scaled
  // symmetrically so that it stays symmetric.
  const int size = n + na + static_cast<int>(kept.size());
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::VectorXd rhs(size);
  for (int j = 0; j < n; ++j) {
    for (sparse_matrix::InnerIterator it(Q, j); it; ++it)
      entries.emplace_back(static_cast<int>(it.row()), j, D[it.row()] * it.value() * D[j]);
    rhs[j] = D[j] * g[j];
  }
  const auto constraint = [&](int row, const sparse_matrix& rows_t, int column, double value) {
    double peak = 0.0;
    for (sparse_matrix::InnerIterator it(rows_t, column); it; ++it) peak = std::max(peak, std::abs(it.value()) * D[it.row()]);
    const double scale = peak > 0.0 ? 1.0 / peak : 1.0;
    for (sparse_matrix::InnerIterator it(rows_t, column); it; ++it) {
      const double v = scale * it.value() * D[it.row()];
      entries.emplace_back(row, static_cast<int>(it.row()), v);
      entries.emplace_back(static_cast<int>(it.row()), row, v);
    }
    rhs[row] = scale * value;
  };
  for (int r = 0; r < na; ++r) constraint(n + r, At, r, a[r]);  // constraint r is column r of A^T
  for (std::size_t q = 0; q < kept.size(); ++q) constraint(n + na + static_cast<int>(q), St, kept[q], d[kept[q]]);
  sparse_matrix K(size, size);
  K.setFromTriplets(entries.begin(), entries.end());
  return D.cwiseProduct(least_squares(K, rhs).head(n));
}

// Part 2: the rates, and the unknowns the values left open (the current of
// a voltage source across a capacitor): F's rows, J dy + M dy' = -F, with
// the time derivative of every constraint and the states held where part 1
// put them. Overdetermined but consistent; its least-squares solution.
std::pair<Eigen::VectorXd, Eigen::VectorXd> rate_step(const evaluation& e, const algebraic_combinations& ac,
                                                      const sparse_matrix& S, const Eigen::VectorXd& yp) {
  const int n = static_cast<int>(e.F.size()), na = static_cast<int>(ac.W.cols()), ns = static_cast<int>(S.rows());
  const sparse_matrix WJ = sparse_matrix(ac.W.transpose()) * e.J;
  const int rows = n + na + ns;
  Eigen::VectorXd rhs = Eigen::VectorXd::Zero(rows);
  rhs.head(n) = -e.F;
  rhs.segment(n, na) = -(ac.W.transpose() * (e.Ft + e.J * yp));
  std::vector<Eigen::Triplet<double>> entries;
  const auto put = [&](const sparse_matrix& block, int row, int column) {
    for (int j = 0; j < block.cols(); ++j)
      for (sparse_matrix::InnerIterator it(block, j); it; ++it)
        entries.emplace_back(row + static_cast<int>(it.row()), column + j, it.value());
  };
  put(e.J, 0, 0);
  put(e.M, 0, n);
  put(WJ, n, n);
  put(S, n + na, 0);
  sparse_matrix B(rows, 2 * n);
  B.setFromTriplets(entries.begin(), entries.end());
  // Rows to a largest entry of one, then columns, as the dense start does.
  Eigen::VectorXd row_scale = Eigen::VectorXd::Zero(rows), column_scale = Eigen::VectorXd::Zero(2 * n);
  for (int j = 0; j < 2 * n; ++j)
    for (sparse_matrix::InnerIterator it(B, j); it; ++it)
      row_scale[it.row()] = std::max(row_scale[it.row()], std::abs(it.value()));
  for (int r = 0; r < rows; ++r) row_scale[r] = row_scale[r] > 0.0 ? 1.0 / row_scale[r] : 1.0;
  B = row_scale.asDiagonal() * B;
  for (int j = 0; j < 2 * n; ++j) {
    for (sparse_matrix::InnerIterator it(B, j); it; ++it) column_scale[j] = std::max(column_scale[j], std::abs(it.value()));
    column_scale[j] = column_scale[j] > 0.0 ? 1.0 / column_scale[j] : 1.0;
  }
  B = B * column_scale.asDiagonal();
  const Eigen::VectorXd step = column_scale.cwiseProduct(least_squares(B, row_scale.cwiseProduct(rhs)));
  return {step.head(n), step.tail(n)};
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
  const sparse_matrix Ja = e.J.cwiseAbs(), Ma = e.M.cwiseAbs();
  const sparse_matrix W = ac.W, WJ = sparse_matrix(ac.W.transpose()) * e.J;
  const Eigen::VectorXd sources = (e.F - e.J * y - e.M * yp).cwiseAbs();
  const Eigen::VectorXd terms = Ja * y.cwiseAbs() + Ma * yp.cwiseAbs() + sources;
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
unmet rounds(dae_system& dae, double t, const std::vector<state_target>& targets, bool keep_given, Eigen::VectorXd& y,
             Eigen::VectorXd& yp) {
  const circuit& c = dae.model();
  for (int iteration = 0; iteration < 20; ++iteration) {
    evaluation e = evaluate(dae, t, y, yp);
    const Eigen::VectorXd dy = value_step(c, e, find_algebraic_combinations(e.M), targets, keep_given, y);
    if (!dy.allFinite()) throw solver_error(fmt::format("consistent start at t = {:.9g} s: the values diverge", t));
    y += dy;
    e = evaluate(dae, t, y, yp);
    const auto [dy_open, dyp] = rate_step(e, find_algebraic_combinations(e.M), states_of(c, e.M).S, yp);
    if (!dyp.allFinite() || !dy_open.allFinite())
      throw solver_error(fmt::format("consistent start at t = {:.9g} s: the rates diverge", t));
    y += dy_open;
    yp += dyp;
    bool small = true;
    for (int k = 0; k < c.size(); ++k)
      if (std::abs(dy[k]) > 1e-10 * std::abs(y[k]) + 1e-3 * tolerance_of(c, k, y[k])) small = false;
    if (small) break;
  }
  const evaluation e = evaluate(dae, t, y, yp);
  return check(c, e, find_algebraic_combinations(e.M), y, yp);
}

// The first state given a value that `y` does not keep, or -1.
int missed_given(const circuit& c, const std::vector<state_target>& targets, const Eigen::VectorXd& y) {
  const auto values = state_values(c, y);
  for (std::size_t k = 0; k < targets.size(); ++k)
    if (targets[k].must_keep && std::abs(values[k] - targets[k].value) > 1e-6 * (std::abs(targets[k].value) + 1e-9))
      return static_cast<int>(k);
  return -1;
}

}  // namespace

void sparse_consistent_start(dae_system& dae, double t, const std::vector<state_target>& targets, Eigen::VectorXd& y,
                             Eigen::VectorXd& yp) {
  const circuit& c = dae.model();
  const Eigen::VectorXd y0 = y, yp0 = yp;
  const unmet kept = rounds(dae, t, targets, true, y, yp);
  int missed = missed_given(c, targets, y);
  if (kept.empty() && missed < 0) return;
  // Unmet with the given values held: where the circuit can start once
  // they are let go, it is one of them it does not allow.
  if (std::any_of(targets.begin(), targets.end(), [](const state_target& s) { return s.must_keep; })) {
    Eigen::VectorXd y_free = y0, yp_free = yp0;
    if (rounds(dae, t, targets, false, y_free, yp_free).empty()) {
      const int k = missed_given(c, targets, y_free);
      if (k >= 0) throw forbidden_value(c, t, k, targets[k].value, state_values(c, y_free)[k]);
    }
  }
  if (!kept.empty()) throw contradiction(t, kept.rows, kept.involved);
  throw forbidden_value(c, t, missed, targets[missed].value, state_values(c, y)[missed]);
}

}  // namespace capfront::circuit
