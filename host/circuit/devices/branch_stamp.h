// A conductance-like entry between two nodes as a device stamps it: the four
// Jacobian pairs (p,p) (p,n) (n,p) (n,n) less those on ground, and the
// values in the same order for a partial g of the current from p to n.
#pragma once

#include <utility>
#include <vector>

namespace capfront::circuit {

struct branch_stamp {
  int p = -1, n = -1;

  void pattern(std::vector<std::pair<int, int>>& where) const {
    for (int row : {p, n})
      for (int col : {p, n})
        if (row >= 0 && col >= 0) where.emplace_back(row, col);
  }
  // Writes the values and returns the position after them.
  double* values(double g, double* out) const {
    for (int row : {p, n})
      for (int col : {p, n})
        if (row >= 0 && col >= 0) *out++ = row == col ? g : -g;
    return out;
  }
  double across(const double* v) const { return (p >= 0 ? v[p] : 0.0) - (n >= 0 ? v[n] : 0.0); }
  // A current i leaving p through the branch and entering n.
  void add_current(double i, double* F) const {
    if (p >= 0) F[p] += i;
    if (n >= 0) F[n] -= i;
  }
};

}  // namespace capfront::circuit
