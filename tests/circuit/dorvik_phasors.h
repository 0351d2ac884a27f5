// The phasor solution of Dorvik's seven equations, as they state them, with
// a unit source behind `rs` on port 1 and load impedances on ports 2 and 3
// (the n terminals grounded): derived here independently of the engine.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <complex>

namespace capfront::testing {

struct dorvik_values {
  double L1, L2, L3, R1, R2, R3, C1, C2, C3, C4, k12, k13, k23;
};

// Unknowns, in this order.
enum dorvik_unknown { d_i1, d_i11, d_v1, d_i2, d_i21, d_v2, d_i3, d_v3, d_vc1, d_vc2 };

inline Eigen::VectorXcd dorvik_phasors(const dorvik_values& p, double omega, std::complex<double> rs,
                                       std::complex<double> load2, std::complex<double> load3) {
  using cplx = std::complex<double>;
  const double s12 = std::sqrt(p.L1 * p.L2), s13 = std::sqrt(p.L1 * p.L3), s23 = std::sqrt(p.L2 * p.L3);
  // Winding 2 is coupled with the opposite sense to windings 1 and 3.
  const double M[3][3] = {{1e-3 * p.L1, -1e-3 * p.k12 * s12, 1e-3 * p.k13 * s13},
                          {-1e-3 * p.k12 * s12, 1e-3 * p.L2, -1e-3 * p.k23 * s23},
                          {1e-3 * p.k13 * s13, -1e-3 * p.k23 * s23, 1e-3 * p.L3}};
  const int loop_current[3] = {d_i11, d_i21, d_i3};
  const int loop_row[3] = {2, 5, 6};
  const cplx jw(0.0, omega);
  Eigen::MatrixXcd A = Eigen::MatrixXcd::Zero(10, 10);
  Eigen::VectorXcd b = Eigen::VectorXcd::Zero(10);
  A(0, d_vc1) = jw * 1e-9 * p.C1, A(0, d_i11) = -1.0;                          // C1 vc1' = i11
  A(1, d_v1) = jw * 1e-12 * p.C3, A(1, d_i1) = -1.0, A(1, d_i11) = 1.0;        // C3 v1' = i1 - i11
  A(2, d_v1) = -1.0, A(2, d_i11) = p.R1, A(2, d_vc1) = 1.0;                    // loop 1
  A(3, d_vc2) = jw * 1e-9 * p.C2, A(3, d_i21) = -1.0;                          // C2 vc2' = i21
  A(4, d_v2) = jw * 1e-12 * p.C4, A(4, d_i2) = -1.0, A(4, d_i21) = 1.0;        // C4 v2' = i2 - i21
  A(5, d_v2) = -1.0, A(5, d_i21) = p.R2, A(5, d_vc2) = 1.0;                    // loop 2
  A(6, d_v3) = -1.0, A(6, d_i3) = p.R3;                                        // loop 3
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A(loop_row[r], loop_current[c]) += jw * M[r][c];
  A(7, d_v1) = 1.0, A(7, d_i1) = rs, b[7] = 1.0;  // v1 = 1 - rs i1
  A(8, d_v2) = 1.0, A(8, d_i2) = load2;           // v2 = -load2 i2
  A(9, d_v3) = 1.0, A(9, d_i3) = load3;
  return A.partialPivLu().solve(b);
}

}  // namespace capfront::testing
