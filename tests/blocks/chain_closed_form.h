// The front end and the band-pass filter in their complex form, written from
// the circuit equations independently of the blocks' step-by-step form (the
// two agree to about 1e-12 relative): the expected values of the examples.
#pragma once

#include "example_parameters.h"

#include <cmath>
#include <complex>

namespace capfront::test {

using cplx = std::complex<double>;
inline constexpr double carrier = 2 * M_PI * 100e3;

// Front-end phasor Y for the example's transformer, TIAs and DiffAmp, with
// trim step counts n1, n2 and mode 0 or 1.
inline cplx front_end_phasor(double V, double C1, double C2, int n1, int n2, int mode) {
  const auto& T = arbolin_transformer;
  const auto& I = tias;
  const auto& D = diffamp;
  const cplx s(0.0, carrier);
  const double L1 = T[0], L2 = T[1], Lc = T[2], Cp1 = T[3], Cp2 = T[4], k = T[8];
  const double Cd1 = T[5] + T[7] * n1, Cd2 = T[6] + T[7] * n2;
  const double M1 = k * std::sqrt(L1 * Lc), M2 = k * std::sqrt(L2 * Lc);
  const double r1 = Cd1 / (Cd1 + Cp1 + C1), r2 = Cd2 / (Cd2 + Cp2 + C2);
  const cplx A = I[4] / (1.0 + s * I[5]);
  const cplx Ceff = 0.5 * (I[2] + (1.0 + A) * I[3]);
  const cplx K = 1.0 + Ceff * (1.0 / I[0] + 1.0 / I[1]);
  const double E = M1 * r1 * (C1 + Cp1) + M2 * r2 * (C2 + Cp2);
  const cplx X = -V * s * s * A * (M1 * r1 * C1 - M2 * r2 * C2) / (K + s * s * (Lc * Ceff + E * K));
  const double R0 = D[0], Rq = D[1], Rf = D[2], Cc = D[3], Cfb = D[4];
  const double Rp = 1.0 / (1.0 / Rq + 1.0 / Rf);
  const cplx H = mode == 0 ? s * Rf * Cc / (1.0 + s * R0 * Cc) : s * Rp * Cc / ((1.0 + s * R0 * Cc) * (1.0 + s * Rp * Cfb));
  return X * H;
}

// Band-pass output phasor for the example's filter.
inline cplx band_pass_phasor(cplx x) {
  const auto& b = bp_filter;
  const cplx s(0.0, carrier);
  const double Rg = 1.0 / (1.0 / b[0] + 1.0 / b[1]), A1 = Rg * b[2] * b[3] * b[4], B1 = b[2] * (b[3] + b[4]);
  const double k2 = -b[7] / b[5], Rj = 1.0 / (1.0 / b[6] + 1.0 / b[8]), Cf = b[10] + b[11];
  const double A2 = b[7] * Rj * Cf * b[12], B2 = (Rj + b[7]) * Cf + Rj * b[7] * Cf / b[5];
  const cplx H1 = s * s * A1 / (1.0 + s * B1 + s * s * A1);
  const cplx H2 = k2 / (1.0 + s * B2 + s * s * A2);
  return b[13] * H2 * H1 * x;
}

// The phasor's component along the reference phase.
inline double along(cplx y, double phase) { return y.real() * std::cos(phase) + y.imag() * std::sin(phase); }

}  // namespace capfront::test
