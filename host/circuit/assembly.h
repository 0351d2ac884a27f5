// The DAE of a circuit as the solvers see it:
//   F(t, y, y') = M y' + K y + b(t) + r(t, y) = 0
// with M and K the constant linear stamps (built-in elements, the components'
// linear equations, their terminal and control relations), b(t) the
// independent sources, and r the components' residual equations with their
// partials. Callbacks return status codes: they never throw.
#pragma once

#include "circuit.h"

#include <Eigen/Dense>

#include <cstdint>
#include <string>
#include <vector>

namespace capfront::circuit {

class dae_system {
 public:
  explicit dae_system(circuit& c);

  int size() const { return n_; }
  const circuit& model() const { return c_; }
  const Eigen::MatrixXd& derivative_matrix() const { return M_; }
  const Eigen::MatrixXd& linear_matrix() const { return K_; }

  // Homotopies of the operating point: a conductance from every node to
  // ground, and a factor on every independent source.
  double node_shunt = 0.0;
  double source_factor = 1.0;
  // .op, .dc and .ac take every source at its DC value; a transient at its
  // waveform's value.
  bool dc_values = false;
  // Nodes an operating point holds at given values (.ic without uic).
  const std::vector<std::pair<int, double>>* held_nodes = nullptr;

  // Each returns 0, or 1 with error() naming the instance, the equation and
  // the time of a value that is NaN or infinite.
  int residual(double t, const double* y, const double* yp, double* F) noexcept;
  // J = dF/dy + cj dF/dy'.
  int jacobian(double t, const double* y, double cj, Eigen::Ref<Eigen::MatrixXd> J) noexcept;
  // dF/dt with y and y' held (the sources' slopes).
  int time_derivative(double t, const double* y, double* Ft) noexcept;
  // The switching functions of every instance, in instance order.
  int switching(double t, const double* y, double* g) noexcept;
  int switching_count() const { return switching_count_; }

  // The mode flags each instance's group slot 1 gives for state y; sets
  // them when `apply`. Returns whether any flag differs from the current.
  bool update_modes(double t, const double* y, bool apply) noexcept;
  // Every instance's mode flags, in instance order, to keep and put back.
  std::vector<std::int32_t> modes() const;
  void set_modes(const std::vector<std::int32_t>& flags);
  // The instance whose switching function is number `k`.
  const component_binding& switching_owner(int k) const;

  // Rows whose M row is zero: differentiating them gives the derivatives.
  const std::vector<bool>& algebraic_rows() const { return algebraic_; }
  // Unknowns whose derivative appears: IDA's differential components.
  const std::vector<bool>& differential_unknowns() const { return differential_; }

  const std::string& error() const { return error_; }

 private:
  void stamp_linear();
  void load_inputs(component_binding& b, double t, const double* y) noexcept;
  bool finite_or_fail(double x, const component_binding& b, const char* what, int equation, double t) noexcept;
  void add_sources(double t, double* F, double scale) noexcept;

  circuit& c_;
  int n_;
  Eigen::MatrixXd M_, K_;
  std::vector<bool> algebraic_, differential_;
  int switching_count_ = 0;
  std::vector<const component_binding*> switching_owner_;
  std::string error_;
};

}  // namespace capfront::circuit
