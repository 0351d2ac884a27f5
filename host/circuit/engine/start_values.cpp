/*
 * Overwrites the nodeset entries of y and leaves the others unchanged.
 */
#include "start_values.h"

namespace capfront::circuit {

void apply_nodesets(const circuit& c, Eigen::VectorXd& y) {
  for (const auto& [k, value] : c.nodesets) y[k] = value;
}

}  // namespace capfront::circuit
