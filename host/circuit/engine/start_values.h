// Starting values of the operating point, as SPICE gives them:
// .nodeset v(n)=x is the Newton iteration's first guess at node n, and
// .ic v(n)=x without uic holds node n at x while the transient's operating
// point is solved (an ideal source on the node), released at t = 0.
#pragma once

#include "assembly.h"

#include <Eigen/Dense>

#include <utility>
#include <vector>

namespace capfront::circuit {

void apply_nodesets(const circuit& c, Eigen::VectorXd& y);

// For its lifetime, the operating points solved on `dae` hold the .ic nodes
// (dae_system::hold_nodes, on dense LU and KLU alike).
class held_initial_nodes {
 public:
  explicit held_initial_nodes(dae_system& dae) : dae_(dae) { dae_.hold_nodes(&dae.model().node_ic); }
  ~held_initial_nodes() { dae_.hold_nodes(nullptr); }
  held_initial_nodes(const held_initial_nodes&) = delete;
  held_initial_nodes& operator=(const held_initial_nodes&) = delete;

 private:
  dae_system& dae_;
};

}  // namespace capfront::circuit
