/*
 * Finds the steady solution of a circuit at time t with Newton's method, and falls back on two
 * gradual approaches when the direct attempt diverges. An outer loop alternates between solving
 * with the mode flags fixed and updating the flags from the solution, until they stop changing.
 * The fallbacks change node_shunt or source_factor in the shared dae_system and put them back
 * before they return a result. A singular Jacobian gets no fallback: its kernel shows which nodes
 * or unknowns the equations leave open, and the error names them.
 */
#include "operating_point.h"
#include "start_values.h"

#include <cmath>
#include <string>

namespace capfront::circuit {

namespace {

// Rows scaled to a largest entry of one, so that a rank decision does not
// depend on the units of an equation.
Eigen::VectorXd row_scales(const Eigen::MatrixXd& J) {
  // A row {0.002, -0.004} gets the factor 250 and becomes {0.5, -1}. An all-zero row keeps the
  // factor 1, which avoids a division by zero and leaves the row visibly singular.
  Eigen::VectorXd s(J.rows());
  for (int r = 0; r < J.rows(); ++r) {
    const double m = J.row(r).cwiseAbs().maxCoeff();
    s[r] = m > 0.0 ? 1.0 / m : 1.0;
  }
  return s;
}

// Entries below a millionth of the largest count as rounding noise: {1, 1e-9, -0.5} names the
// first and third unknowns.
std::string unknown_list(const circuit& c, const Eigen::VectorXd& v) {
  std::string text;
  const double big = v.cwiseAbs().maxCoeff();
  for (int k = 0; k < v.size(); ++k)
    if (std::abs(v[k]) > 1e-6 * big) text += (text.empty() ? "" : ", ") + c.unknowns[k].name;
  return text;
}

enum class outcome { converged, diverged, singular };

// Updates y in place, so after any outcome but converged it holds the last iterate and the caller
// must discard or restore it. A failed residual or Jacobian call throws instead of giving an
// outcome.
outcome newton(dae_system& dae, double t, Eigen::VectorXd& y, newton_statistics& stats, int max_iterations) {
  const int n = dae.size();
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(n);
  Eigen::VectorXd F(n), dy(n);
  Eigen::MatrixXd J(n, n);
  for (int it = 0; it < max_iterations; ++it) {
    ++stats.iterations;
    ++stats.residual_calls;
    ++stats.jacobians;
    if (dae.residual(t, y.data(), zero.data(), F.data()) || dae.jacobian(t, y.data(), 0.0, J))
      throw solver_error("operating point: " + dae.error());
    // Must come before the scaling and factoring, which work on the F and J it leaves behind.
    if (dae.held_nodes) hold_nodes(*dae.held_nodes, y, F, J);
    const Eigen::VectorXd s = row_scales(J);
    Eigen::FullPivLU<Eigen::MatrixXd> lu(s.asDiagonal() * J);
    if (!lu.isInvertible()) return outcome::singular;
    // F takes the same row factors as J, so scaling changes the rank decision but not the
    // solution.
    dy = lu.solve(-(s.asDiagonal() * F));
    if (!dy.allFinite()) return outcome::diverged;
    y += dy;
    // One unknown whose step exceeds its tolerance is enough for another iteration. The step is
    // already in y when it is judged.
    bool small = true;
    for (int k = 0; k < n; ++k)
      if (std::abs(dy[k]) > dae.model().options.reltol * std::abs(y[k]) + tolerance_of(dae.model(), k, y[k]))
        small = false;
    if (small) return outcome::converged;
  }
  return outcome::diverged;
}

// Starts from zero, not from y, and writes y only on success. Each solve starts from the solution
// with a shunt ten times larger: 1e-2, 1e-3, and so on down to the gmin option.
bool gmin_stepping(dae_system& dae, double t, Eigen::VectorXd& y, newton_statistics& stats) {
  Eigen::VectorXd trial = Eigen::VectorXd::Zero(dae.size());
  for (double g = 1e-2; g >= dae.model().options.gmin; g /= 10.0) {
    dae.node_shunt = g;
    if (newton(dae, t, trial, stats, 100) != outcome::converged) {
      dae.node_shunt = 0.0;
      return false;
    }
  }
  // The last solve runs without the shunt, so the result belongs to the circuit itself.
  dae.node_shunt = 0.0;
  if (newton(dae, t, trial, stats, 100) != outcome::converged) return false;
  y = trial;
  return true;
}

// Raises the sources from zero to full strength. If each solve converges, the factor runs 0.1,
// 0.3, 0.55, 0.8, 1.0, as the step doubles up to 0.25.
bool source_stepping(dae_system& dae, double t, Eigen::VectorXd& y, newton_statistics& stats) {
  Eigen::VectorXd trial = Eigen::VectorXd::Zero(dae.size());
  double factor = 0.0, step = 0.1;
  while (factor < 1.0) {
    const double next = std::min(1.0, factor + step);
    // Newton works on a copy, so a failed attempt leaves the last good solution for a retry with a
    // quarter of the step.
    Eigen::VectorXd attempt = trial;
    dae.source_factor = next;
    if (newton(dae, t, attempt, stats, 100) == outcome::converged) {
      trial = attempt;
      factor = next;
      step = std::min(2.0 * step, 0.25);
    } else if ((step /= 4.0) < 1e-6) {
      dae.source_factor = 1.0;
      return false;
    }
  }
  dae.source_factor = 1.0;
  y = trial;
  return true;
}

}  // namespace

// The absolute part of the tolerance, which keeps the test in newton from demanding a zero step
// when an unknown is near zero. The value argument is not used.
double tolerance_of(const circuit& c, int unknown, double) {
  return c.unknowns[unknown].what == unknown::kind::node_voltage ? c.options.vntol : c.options.abstol;
}

void solve_operating_point(dae_system& dae, double t, Eigen::VectorXd& y, newton_statistics& stats) {
  dae.update_modes(t, y.data(), true);
  for (int round = 0; round < 20; ++round) {
    Eigen::VectorXd start = y;
    outcome o = newton(dae, t, y, stats, 100);
    if (o == outcome::singular) {
      // Throws first if a node is floating, since that message can point to a netlist line. The
      // general message below is for a kernel that touches no node there.
      check_dc_paths(dae, t);
      Eigen::MatrixXd J(dae.size(), dae.size());
      dae.jacobian(t, y.data(), 0.0, J);
      Eigen::FullPivLU<Eigen::MatrixXd> lu(row_scales(J).asDiagonal() * J);
      throw solver_error("operating point: the circuit does not determine " + unknown_list(dae.model(), lu.kernel().col(0)));
    }
    if (o != outcome::converged) {
      // Drops the diverged iterate. The fallbacks write y only when they succeed, so if both fail
      // y is back at this round's start.
      y = start;
      if (!gmin_stepping(dae, t, y, stats) && !source_stepping(dae, t, y, stats))
        throw solver_error("operating point: Newton's method did not converge, not even with gmin and source stepping");
    }
    // Unchanged flags mean that y solves the circuit in the very modes it implies. Otherwise the
    // next round starts from this y.
    if (!dae.update_modes(t, y.data(), true)) return;
  }
  throw solver_error("operating point: the components' mode flags do not settle on a solution");
}

void check_dc_paths(dae_system& dae, double t) {
  const int n = dae.size();
  const Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
  Eigen::MatrixXd J(n, n);
  if (dae.jacobian(t, y.data(), 0.0, J)) throw solver_error("operating point: " + dae.error());
  Eigen::FullPivLU<Eigen::MatrixXd> lu(row_scales(J).asDiagonal() * J);
  if (lu.isInvertible()) return;
  const Eigen::MatrixXd kernel = lu.kernel();
  const auto& c = dae.model();
  for (int col = 0; col < kernel.cols(); ++col) {
    const double big = kernel.col(col).cwiseAbs().maxCoeff();
    // Node k is also unknown k, so kernel rows and node names share an index. A kernel without
    // node entries passes silently.
    for (std::size_t k = 0; k < c.nodes.size(); ++k)
      if (std::abs(kernel(k, col)) > 1e-6 * big)
        throw elaboration_error(c.node_where[k].file.string() + ":" + std::to_string(c.node_where[k].line) +
                                ": node " + c.nodes[k] + " has no DC path to ground");
  }
}

}  // namespace capfront::circuit
