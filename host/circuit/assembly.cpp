/*
 * Turns a circuit into dense matrices and vectors for a solver. The constructor stamps the
 * constant part into M_ and K_ once; residual and jacobian start from those matrices and add
 * sources, behavioural expressions and component equations for the given t and y. Before a
 * component is evaluated, load_inputs copies the unknowns into its own inputs, so calls write to
 * shared component state and to error_ and must not overlap. Rows and unknowns share one
 * numbering.
 */
#include "assembly.h"
#include "source_waveform.h"

#include <fmt/format.h>

#include <cmath>

namespace capfront::circuit {

namespace {
// Adds to a matrix entry unless the row or column is the reference node.
void add(Eigen::MatrixXd& m, int row, int col, double value) {
  // A negative index has no row or column. The components' time input has to be negative as well:
  // stamp_linear passes it here, and residual adds its share itself.
  if (row >= 0 && col >= 0) m(row, col) += value;
}
// A current `coefficient * unknown` leaving node p and entering node n.
void branch(Eigen::MatrixXd& m, int p, int n, int col, double coefficient) {
  add(m, p, col, coefficient);
  add(m, n, col, -coefficient);
}
}  // namespace

dae_system::dae_system(circuit& c) : c_(c), n_(c.size()), M_(Eigen::MatrixXd::Zero(n_, n_)), K_(Eigen::MatrixXd::Zero(n_, n_)) {
  stamp_linear();
  algebraic_.assign(n_, false);
  differential_.assign(n_, false);
  for (int r = 0; r < n_; ++r) algebraic_[r] = M_.row(r).cwiseAbs().maxCoeff() == 0.0;
  for (int j = 0; j < n_; ++j) differential_[j] = M_.col(j).cwiseAbs().maxCoeff() != 0.0;
  for (auto& b : c_.components) {
    // One entry per switching function, in the order in which switching() fills g, so index k
    // finds its owner. The entries point into c_.components, whose elements must therefore stay
    // where they are.
    for (int k = 0; k < b.methods->switching_count(); ++k) switching_owner_.push_back(&b);
    switching_count_ += b.methods->switching_count();
  }
}

void dae_system::stamp_linear() {
  for (const auto& r : c_.resistors) {
    // Two calls give a conductance's four entries. For 0.5 between nodes 0 and 1, this one adds
    // 0.5 at (0,0) and -0.5 at (1,0), the next -0.5 at (0,1) and 0.5 at (1,1).
    branch(K_, r.p, r.n, r.p, r.conductance);
    branch(K_, r.p, r.n, r.n, -r.conductance);
  }
  for (const auto& x : c_.capacitors) {
    branch(M_, x.p, x.n, x.p, x.capacitance);
    branch(M_, x.p, x.n, x.n, -x.capacitance);
  }
  for (const auto& l : c_.inductors) {
    // The inductor current is an unknown of its own: it leaves p and enters n, and its row states
    // v(p) - v(n) - L i' = 0, which is why the inductance enters M_ with a minus sign.
    branch(K_, l.p, l.n, l.current, 1.0);
    add(K_, l.current, l.p, 1.0);
    add(K_, l.current, l.n, -1.0);
    add(M_, l.current, l.current, -l.inductance);
  }
  for (const auto& m : c_.mutuals) {
    const auto &a = c_.inductors[m.a], &b = c_.inductors[m.b];
    add(M_, a.current, b.current, -m.m);
    add(M_, b.current, a.current, -m.m);
  }
  for (const auto& v : c_.voltage_sources) {
    branch(K_, v.p, v.n, v.current, 1.0);
    add(K_, v.current, v.p, 1.0);
    add(K_, v.current, v.n, -1.0);
  }
  for (const auto& e : c_.vcvs) {
    branch(K_, e.p, e.n, e.current, 1.0);
    add(K_, e.current, e.p, 1.0);
    add(K_, e.current, e.n, -1.0);
    add(K_, e.current, e.cp, -e.gain);
    add(K_, e.current, e.cn, e.gain);
  }
  for (const auto& g : c_.vccs) {
    branch(K_, g.p, g.n, g.cp, g.gain);
    branch(K_, g.p, g.n, g.cn, -g.gain);
  }
  for (const auto& f : c_.cccs) branch(K_, f.p, f.n, f.control, f.gain);
  for (const auto& h : c_.ccvs) {
    branch(K_, h.p, h.n, h.current, 1.0);
    add(K_, h.current, h.p, 1.0);
    add(K_, h.current, h.n, -1.0);
    add(K_, h.current, h.control, -h.gain);
  }
  for (const auto& b : c_.behavioural)  // the linear part; the expression is added per call
    if (b.is_voltage()) {
      branch(K_, b.p, b.n, b.current, 1.0);
      add(K_, b.current, b.p, 1.0);
      add(K_, b.current, b.n, -1.0);
    }
  for (const auto& b : c_.components) {
    // A component owns consecutive rows from first_row: its equations, then one per branch, then
    // one per control. The callbacks count the equation rows the same way, so both must change
    // together.
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& t = b.methods->equation(q);
      if (t.residual_form) continue;
      for (int j = 0; j < b.methods->input_count(); ++j) {
        // A linear equation means derivative * u' = constant * u, moved to one side: constants
        // enter K_ negated, derivative coefficients enter M_ as they are. Varying coefficients are
        // left to residual and jacobian.
        add(K_, row, b.input_unknown[j], -t.constant[j]);
        if (!t.derivative_varies) add(M_, row, b.input_unknown[j], t.derivative[j]);
      }
    }
    for (const auto& br : b.branches) {
      branch(K_, br.p, br.n, br.through, 1.0);
      add(K_, row, br.across, 1.0);
      add(K_, row, br.p, -1.0);
      add(K_, row, br.n, 1.0);
      ++row;
    }
    for (const auto& cb : b.controls) {
      add(K_, row, cb.variable, 1.0);
      add(K_, row, cb.p, -1.0);
      add(K_, row, cb.n, 1.0);
      ++row;
    }
  }
}

void dae_system::load_inputs(component_binding& b, double t, const double* y) noexcept {
  // Writes through the view into the component's own input storage. The evaluate_ calls work on
  // what was loaded last, so this has to run first whenever t or y changes.
  auto inputs = b.methods->inputs();
  for (std::size_t j = 0; j < inputs.size(); ++j) {
    const int u = b.input_unknown[j];
    inputs[j] = u == time_input ? t : u == ground ? 0.0 : y[u];
  }
}

// The message is built only on failure: nothing is allocated on the way.
bool dae_system::finite_or_fail(double x, const component_binding& b, const char* what, int equation,
                                double t) noexcept {
  if (std::isfinite(x)) return true;
  // Formatting can throw, which would end the program in a noexcept function; the catch prevents
  // that and the result is still false. Equation 0 leaves the number out of the message.
  try {
    error_ = fmt::format("{} ({}): {}{} is {} at t = {:.9g} s", b.name, b.instance->component(), what,
                         equation > 0 ? fmt::format(" of equation {}", equation) : "", x, t);
  } catch (...) {
  }
  return false;
}

void dae_system::add_sources(double t, double* F, double scale) noexcept {
  // A voltage source's row is v(p) - v(n) - value = 0, hence the subtraction. A current source's
  // value leaves p and enters n.
  for (const auto& v : c_.voltage_sources) F[v.current] -= scale * (dc_values ? v.drive.dc : source_value(v.drive, t));
  for (const auto& i : c_.current_sources) {
    const double value = scale * (dc_values ? i.drive.dc : source_value(i.drive, t));
    if (i.p >= 0) F[i.p] += value;
    if (i.n >= 0) F[i.n] -= value;
  }
}

int dae_system::residual(double t, const double* y, const double* yp, double* F) noexcept {
  Eigen::Map<const Eigen::VectorXd> Y(y, n_), YP(yp, n_);
  Eigen::Map<Eigen::VectorXd> R(F, n_);
  // Assigns rather than adds, so what F held before does not matter; everything after this line
  // accumulates. After a return of 1, F is only partly built.
  R.noalias() = M_ * YP;
  R.noalias() += K_ * Y;
  // The nodes take the first c_.nodes.size() unknowns, so index k is both a node's voltage and its
  // current balance. jacobian has to add the same conductance to its diagonal.
  for (std::size_t k = 0; k < c_.nodes.size(); ++k) R[k] += node_shunt * y[k];
  add_sources(t, F, source_factor);
  for (const auto& b : c_.behavioural)
    if (b.residual(t, y, F, error_)) return 1;
  for (auto& b : c_.components) {
    load_inputs(b, t, y);
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& eq = b.methods->equation(q);
      if (eq.residual_form) {
        // eq refers to values the component refreshes in place, so its residual may be read only
        // after this call.
        b.methods->evaluate_residual(q);
        if (!finite_or_fail(eq.residual, b, "the residual", q + 1, t)) return 1;
        R[row] += eq.residual;
      } else {
        // M_ and K_ have no column for time, so its terms are added by hand: -constant * t here,
        // and the derivative coefficient times 1 below, since dt/dt = 1.
        for (int j = 0; j < b.methods->input_count(); ++j)
          if (b.input_unknown[j] == time_input) R[row] -= eq.constant[j] * t;
        if (eq.derivative_varies) {
          b.methods->evaluate_derivatives();
          for (int j = 0; j < b.methods->input_count(); ++j) {
            if (!finite_or_fail(eq.derivative[j], b, "a derivative coefficient", q + 1, t))
              return 1;
            const int u = b.input_unknown[j];
            R[row] += eq.derivative[j] * (u == time_input ? 1.0 : u == ground ? 0.0 : yp[u]);
          }
        } else {
          for (int j = 0; j < b.methods->input_count(); ++j)
            if (b.input_unknown[j] == time_input) R[row] += eq.derivative[j];
        }
      }
    }
  }
  return 0;
}

int dae_system::jacobian(double t, const double* y, double cj, Eigen::Ref<Eigen::MatrixXd> J) noexcept {
  J = K_ + cj * M_;
  for (std::size_t k = 0; k < c_.nodes.size(); ++k) J(k, k) += node_shunt;
  for (const auto& b : c_.behavioural)
    if (b.jacobian(t, y, [&](int row, int col, double value) { J(row, col) += value; }, error_)) return 1;
  for (auto& b : c_.components) {
    load_inputs(b, t, y);
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& eq = b.methods->equation(q);
      if (eq.residual_form) {
        b.methods->evaluate_residual(q);
        for (int j = 0; j < b.methods->input_count(); ++j) {
          if (!finite_or_fail(eq.partials[j], b, "a residual partial", q + 1, t))
            return 1;
          if (b.input_unknown[j] >= 0) J(row, b.input_unknown[j]) += eq.partials[j];
        }
      } else if (eq.derivative_varies) {
        b.methods->evaluate_derivatives();
        for (int j = 0; j < b.methods->input_count(); ++j)
          if (b.input_unknown[j] >= 0) J(row, b.input_unknown[j]) += cj * eq.derivative[j];
      }
    }
  }
  return 0;
}

int dae_system::time_derivative(double t, const double* y, double* Ft) noexcept {
  Eigen::Map<Eigen::VectorXd>(Ft, n_).setZero();
  for (const auto& v : c_.voltage_sources)
    Ft[v.current] -= dc_values ? 0.0 : source_factor * source_slope(v.drive, t);
  for (const auto& i : c_.current_sources) {
    const double slope = dc_values ? 0.0 : source_factor * source_slope(i.drive, t);
    if (i.p >= 0) Ft[i.p] += slope;
    if (i.n >= 0) Ft[i.n] -= slope;
  }
  for (const auto& b : c_.behavioural)
    if (b.time_derivative(t, y, Ft, error_)) return 1;
  for (auto& b : c_.components) {
    load_inputs(b, t, y);
    int row = b.first_row;
    for (int q = 0; q < b.methods->equation_count(); ++q, ++row) {
      const auto& eq = b.methods->equation(q);
      for (int j = 0; j < b.methods->input_count(); ++j) {
        if (b.input_unknown[j] != time_input) continue;
        if (eq.residual_form) {
          b.methods->evaluate_residual(q);
          Ft[row] += eq.partials[j];
        } else {
          Ft[row] -= eq.constant[j];
        }
      }
    }
  }
  return 0;
}

int dae_system::switching(double t, const double* y, double* g) noexcept {
  // k runs on across the components, so g needs room for switching_count() values, and a component
  // has to return as many as it announced for switching_owner to stay in step.
  int k = 0;
  for (auto& b : c_.components) {
    if (b.methods->switching_count() == 0) continue;
    load_inputs(b, t, y);
    for (double s : b.methods->evaluate_switching()) {
      if (!finite_or_fail(s, b, "a switching function", 0, t)) return 1;
      g[k++] = s;
    }
  }
  return 0;
}

bool dae_system::update_modes(double t, const double* y, bool apply) noexcept {
  bool changed = false;
  for (auto& b : c_.components) {
    auto current = b.methods->modes();
    if (current.empty()) continue;
    load_inputs(b, t, y);
    auto next = b.methods->evaluate_modes();
    for (std::size_t k = 0; k < current.size(); ++k) {
      if (current[k] != next[k]) changed = true;
      if (apply) current[k] = next[k];
    }
  }
  return changed;
}

std::vector<std::int32_t> dae_system::modes() const {
  std::vector<std::int32_t> flags;
  for (const auto& b : c_.components) {
    auto m = b.methods->modes();
    flags.insert(flags.end(), m.begin(), m.end());
  }
  return flags;
}

void dae_system::set_modes(const std::vector<std::int32_t>& flags) {
  // Expects the order modes() wrote. A vector that is too short makes at() throw after earlier
  // flags have been set; surplus flags are ignored.
  std::size_t k = 0;
  for (auto& b : c_.components)
    for (auto& m : b.methods->modes()) m = flags.at(k++);
}

const component_binding& dae_system::switching_owner(int k) const { return *switching_owner_[k]; }

}  // namespace capfront::circuit
