#include "operating_point.h"
#include "jacobian_lu.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace capfront::circuit {

namespace {

// Rows scaled to a largest entry of one, so that a rank decision does not
// depend on the units of an equation.
Eigen::VectorXd row_scales(const Eigen::MatrixXd& J) {
  Eigen::VectorXd s(J.rows());
  for (int r = 0; r < J.rows(); ++r) {
    const double m = J.row(r).cwiseAbs().maxCoeff();
    s[r] = m > 0.0 ? 1.0 / m : 1.0;
  }
  return s;
}

std::string unknown_list(const circuit& c, const Eigen::VectorXd& v) {
  std::string text;
  const double big = v.cwiseAbs().maxCoeff();
  for (int k = 0; k < v.size(); ++k)
    if (std::abs(v[k]) > 1e-6 * big) text += (text.empty() ? "" : ", ") + c.unknowns[k].name;
  return text;
}

enum class outcome { converged, diverged, singular, not_finite };

// Dense diagnostics of a singular Jacobian stay affordable up to this size.
constexpr int dense_diagnosis_limit = 1000;

// A trial point where a value is not finite (a square root of a negative
// voltage, a logarithm of zero) is not yet a failure: the step is halved
// back towards the last point where every value was, up to this many times.
constexpr int most_halvings = 10;

// The last trial point of Newton's method where a value was not finite,
// for the message when nothing converges: the element, equation and value
// (dae_system::error()), and whether no halving of the step found a point
// where every value was.
struct trial_faults {
  std::string last;
  bool unrecovered = false;
};

// Residual and Jacobian at y (factored into lu): false with dae.error() set
// when a value there is not finite; whether J is singular in `singular`.
bool evaluate_at(dae_system& dae, jacobian_lu& lu, double t, const Eigen::VectorXd& y, Eigen::VectorXd& F,
                 bool& singular, newton_statistics& stats) {
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(dae.size());
  ++stats.residual_calls;
  if (dae.residual(t, y.data(), zero.data(), F.data())) return false;
  ++stats.jacobians;
  try {
    singular = !lu.factor(t, y.data(), nullptr, 0.0, "operating point: ");
  } catch (const solver_error&) {  // a partial that is not finite, named in dae.error()
    return false;
  }
  return true;
}

outcome newton(dae_system& dae, jacobian_lu& lu, double t, Eigen::VectorXd& y, newton_statistics& stats,
               int max_iterations, trial_faults& faults) {
  const int n = dae.size();
  Eigen::VectorXd F(n), dy = Eigen::VectorXd::Zero(n), last = y;
  for (int it = 0; it < max_iterations; ++it) {
    ++stats.iterations;
    bool singular = false;
    for (int halvings = 0; !evaluate_at(dae, lu, t, y, F, singular, stats); ++halvings) {
      // The starting point has no finite point behind it to go back to.
      if (it == 0)
        throw solver_error("operating point: " + dae.error() +
                           ", where Newton's method starts (a .nodeset can start it elsewhere)");
      if (halvings == 0) faults = {dae.error(), false};
      if (halvings == most_halvings) {
        faults.unrecovered = true;
        return outcome::not_finite;
      }
      dy *= 0.5;
      y = last + dy;
    }
    if (singular) return outcome::singular;
    dy = -F;
    lu.solve(dy);
    if (!dy.allFinite()) return outcome::diverged;
    last = y;
    y += dy;
    bool small = true;
    for (int k = 0; k < n; ++k)
      if (std::abs(dy[k]) > dae.model().options.reltol * std::abs(y[k]) + tolerance_of(dae.model(), k, y[k]))
        small = false;
    if (small) return outcome::converged;
  }
  return outcome::diverged;
}

bool gmin_stepping(dae_system& dae, jacobian_lu& lu, double t, Eigen::VectorXd& y, newton_statistics& stats) {
  trial_faults faults;
  Eigen::VectorXd trial = Eigen::VectorXd::Zero(dae.size());
  for (double g = 1e-2; g >= dae.model().options.gmin; g /= 10.0) {
    dae.node_shunt = g;
    if (newton(dae, lu, t, trial, stats, 100, faults) != outcome::converged) {
      dae.node_shunt = 0.0;
      return false;
    }
  }
  dae.node_shunt = 0.0;
  if (newton(dae, lu, t, trial, stats, 100, faults) != outcome::converged) return false;
  y = trial;
  return true;
}

bool source_stepping(dae_system& dae, jacobian_lu& lu, double t, Eigen::VectorXd& y, newton_statistics& stats) {
  trial_faults faults;
  Eigen::VectorXd trial = Eigen::VectorXd::Zero(dae.size());
  double factor = 0.0, step = 0.1;
  while (factor < 1.0) {
    const double next = std::min(1.0, factor + step);
    Eigen::VectorXd attempt = trial;
    dae.source_factor = next;
    if (newton(dae, lu, t, attempt, stats, 100, faults) == outcome::converged) {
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

// What a singular Jacobian at y leaves undetermined: the unknowns of its
// kernel where the matrix is small enough to decompose densely, else the
// unknown KLU found without a pivot.
std::string undetermined(dae_system& dae, const jacobian_lu& lu, double t, const Eigen::VectorXd& y) {
  if (dae.size() > dense_diagnosis_limit) {
    const int k = lu.singular_unknown();
    return k >= 0 ? dae.model().unknowns[k].name : "some unknown (the matrix is singular)";
  }
  const Eigen::MatrixXd J = dense_jacobian(dae, t, y.data(), "operating point: ");
  Eigen::FullPivLU<Eigen::MatrixXd> full(row_scales(J).asDiagonal() * J);
  return unknown_list(dae.model(), full.kernel().col(0));
}

// Newton's own trouble first, where values were not finite on its way.
std::string no_solution(const trial_faults& faults) {
  if (faults.last.empty())
    return "operating point: Newton's method did not converge, not even with gmin and source stepping";
  const char* stepping = "gmin and source stepping did not converge either";
  if (faults.unrecovered)
    return fmt::format("operating point: {} at a trial point of Newton's method, and still at each of {} halvings of its "
                       "step back towards the last point where every value was; {}",
                       faults.last, most_halvings, stepping);
  return fmt::format("operating point: Newton's method did not converge, its steps halved back from where {}; {}",
                     faults.last, stepping);
}

}  // namespace

double tolerance_of(const circuit& c, int unknown, double) {
  return c.unknowns[unknown].what == unknown::kind::node_voltage ? c.options.vntol : c.options.abstol;
}

void solve_operating_point(dae_system& dae, double t, Eigen::VectorXd& y, newton_statistics& stats) {
  jacobian_lu lu(dae);
  dae.update_modes(t, y.data(), true);
  for (int round = 0; round < 20; ++round) {
    Eigen::VectorXd start = y;
    trial_faults faults;
    outcome o = newton(dae, lu, t, y, stats, 100, faults);
    if (o == outcome::singular) {
      check_dc_paths(dae, t);
      throw solver_error("operating point: the circuit does not determine " + undetermined(dae, lu, t, y));
    }
    if (o != outcome::converged) {
      y = start;
      if (!gmin_stepping(dae, lu, t, y, stats) && !source_stepping(dae, lu, t, y, stats))
        throw solver_error(no_solution(faults));
    }
    if (!dae.update_modes(t, y.data(), true)) return;
  }
  throw solver_error("operating point: the components' mode flags do not settle on a solution");
}

void check_dc_paths(dae_system& dae, double t) {
  const int n = dae.size();
  const Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
  const auto& c = dae.model();
  auto no_path = [&](std::size_t k) {
    return elaboration_error(c.node_where[k].prefix() + "node " +
                             c.nodes[k] + " has no DC path to ground");
  };
  Eigen::MatrixXd J;
  try {
    if (dae.sparse()) {
      jacobian_lu lu(dae);
      if (lu.factor(t, y.data(), nullptr, 0.0, "operating point: ")) return;
      if (n > dense_diagnosis_limit) {
        const int k = lu.singular_unknown();
        if (k >= 0 && static_cast<std::size_t>(k) < c.nodes.size()) throw no_path(k);
        return;
      }
    }
    J = dense_jacobian(dae, t, y.data(), "operating point: ");
  } catch (const solver_error&) {
    // A partial not finite at the zero state (sqrt(v(a)) has no slope at 0)
    // leaves the paths unweighed here: the operating point meets that value
    // where Newton's method starts, or a .nodeset starts it elsewhere.
    return;
  }
  Eigen::FullPivLU<Eigen::MatrixXd> lu(row_scales(J).asDiagonal() * J);
  if (lu.isInvertible()) return;
  const Eigen::MatrixXd kernel = lu.kernel();
  for (int col = 0; col < kernel.cols(); ++col) {
    const double big = kernel.col(col).cwiseAbs().maxCoeff();
    for (std::size_t k = 0; k < c.nodes.size(); ++k)
      if (std::abs(kernel(k, col)) > 1e-6 * big) throw no_path(k);
  }
}

}  // namespace capfront::circuit
