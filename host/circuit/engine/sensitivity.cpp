#include "sensitivity.h"

#include "operating_point.h"
#include "output_file.h"
#include "probes.h"

#include <Eigen/Dense>
#include <fmt/format.h>

namespace capfront::circuit {

std::vector<sensitivity> run_sensitivity(dae_system& dae, const sens_analysis& a, run_statistics& stats) {
  const circuit& c = dae.model();
  output_request request;
  request.kind = a.current ? output_request::quantity::i : output_request::quantity::v;
  request.operands = a.operands;
  request.column = a.column;
  const probe p = probes_of(c, {request}).at(0);
  const int n = dae.size();
  Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
  newton_statistics newton;
  dae.dc_values = true;
  try {
    solve_operating_point(dae, 0.0, y, newton);
  } catch (const solver_error& e) {
    dae.dc_values = false;
    throw solver_error(std::string(".sens: the operating point did not converge: ") + e.what());
  }
  std::vector<double> values(dae.nonzeros());
  const bool failed = dae.jacobian(0.0, y.data(), nullptr, 0.0, std::span<double>(values)) != 0;
  dae.dc_values = false;
  stats.newton_iterations += newton.iterations;
  stats.residual_calls += newton.residual_calls;
  stats.jacobians += newton.jacobians + 1;
  if (failed) throw solver_error(".sens: " + dae.error());
  Eigen::MatrixXd j = Eigen::MatrixXd::Zero(n, n);
  // Compressed columns: the entries of column col run from columns[col] up to columns[col + 1],
  // and rows names each one's row.
  const int* rows = dae.pattern().innerIndexPtr();
  const int* columns = dae.pattern().outerIndexPtr();
  for (int col = 0; col < n; ++col)
    for (int e = columns[col]; e < columns[col + 1]; ++e) j(rows[e], col) = values[e];
  // The gradient of the output by the unknowns; adding rather than assigning lets v(a,a) cancel to
  // zero.
  Eigen::VectorXd e = Eigen::VectorXd::Zero(n);
  if (p.plus >= 0) e[p.plus] += 1.0;
  if (p.minus >= 0) e[p.minus] -= 1.0;
  Eigen::FullPivLU<Eigen::MatrixXd> lu(j.transpose());
  if (!lu.isInvertible()) throw solver_error(".sens: the Jacobian at the operating point is singular");
  const Eigen::VectorXd w = lu.solve(e);
  // d out / d p = -w^T dF/dp.
  const auto at = [&](const Eigen::VectorXd& v, int k) { return k >= 0 ? v[k] : 0.0; };
  std::vector<sensitivity> out;
  for (const auto& r : c.resistors) {
    const double across = at(y, r.p) - at(y, r.n);  // F gets g (v_p - v_n) at p, its negative at n
    // Conductance goes as 1/R, so dg/dR = -g/R and the two minus signs cancel. With 3 V across, g
    // = 0.5 and R = 2, the factor on w is 3 * 0.5 / 2 = 0.75.
    out.push_back({r.name, (at(w, r.p) - at(w, r.n)) * across * r.conductance / r.resistance});
  }
  for (const auto& v : c.voltage_sources) out.push_back({v.name, w[v.current]});  // F = ... - V at its row
  for (const auto& i : c.current_sources) out.push_back({i.name, -(at(w, i.p) - at(w, i.n))});  // F_p += I
  return out;
}

std::string sensitivity_lines(const std::vector<sensitivity>& s) {
  std::string text;
  for (const auto& x : s) text += fmt::format("{} = {}\n", x.element, output::number_text(x.value));
  return text;
}

}  // namespace capfront::circuit
