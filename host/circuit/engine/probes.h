// The output columns of a run: each requested quantity (or, with none
// requested, every node voltage and every source current) as a difference
// of two unknowns, read from a real solution or from AC phasors.
#pragma once

#include "circuit.h"
#include "netlist.h"

#include <Eigen/Dense>

#include <complex>
#include <string>
#include <vector>

namespace capfront::circuit {

struct probe {
  std::string column;
  int plus = ground, minus = ground;  // unknowns; the value is y[plus] - y[minus]
  char ac_form = 0;                   // 'm' 'p' 'r' 'i' 'd', or 0 for the phasor itself
  bool real_in_ac() const { return ac_form != 0; }
};

// Throws elaboration_error naming the line of an output that names no node,
// source, inductor or element variable of the circuit.
std::vector<probe> probes_of(const circuit& c, const std::vector<output_request>& requests);

double value_of(const probe& p, const Eigen::VectorXd& y);
// The AC value: the phasor, or its magnitude, phase in degrees, real or
// imaginary part, or magnitude in decibels as a real number.
std::complex<double> value_of(const probe& p, const Eigen::VectorXcd& x);

}  // namespace capfront::circuit
