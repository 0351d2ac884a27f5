/*
 * Writes given values into y, and replaces chosen equations by ones that pin an unknown.
 */
#include "start_values.h"

namespace capfront::circuit {

void apply_nodesets(const circuit& c, Eigen::VectorXd& y) {
  for (const auto& [k, value] : c.nodesets) y[k] = value;
}

void hold_nodes(const std::vector<std::pair<int, double>>& held, const Eigen::VectorXd& y, Eigen::VectorXd& F,
                Eigen::MatrixXd& J) {
  for (const auto& [k, value] : held) {
    // With this row, a full Newton step lands exactly on value.
    F[k] = y[k] - value;
    J.row(k).setZero();
    J(k, k) = 1.0;
  }
}

}  // namespace capfront::circuit
