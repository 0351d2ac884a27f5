// The phasor of a sampled carrier: the least-squares fit of
// y = a cos wt + b sin wt + c to the samples, whose phasor is a - jb.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <complex>
#include <span>

namespace capfront::test_support {

inline std::complex<double> fitted_phasor(std::span<const double> t, std::span<const double> y, double w) {
  Eigen::MatrixXd X(t.size(), 3);
  Eigen::VectorXd Y(t.size());
  for (std::size_t k = 0; k < t.size(); ++k) {
    X.row(Eigen::Index(k)) << std::cos(w * t[k]), std::sin(w * t[k]), 1.0;
    Y[Eigen::Index(k)] = y[k];
  }
  const Eigen::Vector3d c = X.colPivHouseholderQr().solve(Y);
  return {c[0], -c[1]};
}

}  // namespace capfront::test_support
