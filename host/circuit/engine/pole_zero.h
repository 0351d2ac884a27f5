// .pz: the poles and zeros of the linearised circuit's transfer function
// (v(out+) - v(out-)) / input, its independent sources zeroed (V shorted,
// I open). The input is a voltage at in+ in- (vol: the V source there, or
// a test source put there) or a current into in+ out of in- (cur). Poles
// are the finite generalized eigenvalues of the pencil (G, -C); zeros those
// of the pencil with the input as an unknown and the output forced to zero.
// The infinite ones are dropped, as ngspice drops them. In rad/s.
#pragma once

#include "analysis.h"
#include "assembly.h"
#include "netlist.h"

#include <complex>
#include <string>
#include <vector>

namespace capfront::circuit {

struct pole_zero_result {
  std::vector<std::complex<double>> poles, zeros;  // each sorted by real part, then imaginary
  bool poles_asked = true, zeros_asked = true;
};

// Throws elaboration_error (a port node the circuit lacks) or solver_error
// (a singular pencil: a transfer that is not determined).
pole_zero_result run_pole_zero(dae_system& dae, const pz_analysis& a, run_statistics& stats);

// "pole(1) = RE, IM" lines, then "zero(1) = ...", as ngspice prints them.
std::string pole_zero_lines(const pole_zero_result& r);

}  // namespace capfront::circuit
