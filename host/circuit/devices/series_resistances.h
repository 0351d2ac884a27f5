// The ohmic resistances in series with a device's terminals (RB, RC, RE of a
// transistor, RD and RS of a MOSFET): each one present is a branch from the
// terminal to the node inside it, with its conductance and its thermal noise.
#pragma once

#include "branch_stamp.h"
#include "device.h"
#include "pn_junction.h"

#include <string>
#include <utility>
#include <vector>

namespace capfront::circuit {

template <int N>
struct series_resistances {
  branch_stamp stamp[N];
  double g[N] = {};  // 0 where the resistance is absent

  void pattern(std::vector<std::pair<int, int>>& where) const {
    for (int k = 0; k < N; ++k)
      if (g[k] > 0.0) stamp[k].pattern(where);
  }
  void add_currents(const double* y, double* F) const {
    for (int k = 0; k < N; ++k)
      if (g[k] > 0.0) stamp[k].add_current(g[k] * stamp[k].across(y), F);
  }
  // Their values in the Jacobian (dF/dy), or in dF/dy' (none).
  double* values(double* out, bool charges = false) const {
    for (int k = 0; k < N; ++k)
      if (g[k] > 0.0) out = stamp[k].values(charges ? 0.0 : g[k], out);
    return out;
  }
  void add_noise(std::vector<noise_source>& sources, const std::string& device, const char* const (&labels)[N],
                 double kelvin) const {
    for (int k = 0; k < N; ++k)
      if (g[k] > 0.0) sources.push_back({device + labels[k], stamp[k].p, stamp[k].n, 4.0 * pn::boltzmann * kelvin * g[k]});
  }
};

// Every (row, column) of `nodes` among themselves, less ground: the block a
// device's intrinsic part writes, row by row.
template <std::size_t N>
void square_pattern(const int (&nodes)[N], std::vector<std::pair<int, int>>& where) {
  for (int row : nodes)
    for (int col : nodes)
      if (row >= 0 && col >= 0) where.emplace_back(row, col);
}

}  // namespace capfront::circuit
