// The algebraic constraints a circuit hides in its rows: every combination
// w of rows with w^T M = 0 (M = dF/dy'), such as a row without derivatives,
// the sum of the current balances at the two nodes of a floating capacitor,
// or the voltage ratio of windings coupled with k = 1. M is very sparse and
// falls apart into small independent blocks (the rows and columns one
// capacitor group or one set of coupled windings touches), so the
// combinations are found block by block and form a sparse W.
#pragma once

#include "assembly.h"

#include <vector>

namespace capfront::circuit {

struct algebraic_combinations {
  sparse_matrix W;        // n x na: one combination per column
  std::vector<int> home;  // per combination: its row of largest weight, to name it by
};

// From M with its values at the start (the varying coefficients included).
algebraic_combinations find_algebraic_combinations(const sparse_matrix& M);

}  // namespace capfront::circuit
