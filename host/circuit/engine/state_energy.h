// The states a consistent start keeps, as the rows of a matrix S (state k
// is S y), and the energy form E of their changes: C for a capacitor's
// voltage, the inductance matrix with the mutual terms for the inductors'
// currents, and for a component's combination the largest coefficient of M
// on its unknowns over the square of its own largest coefficient. Where a
// jump forces states to move, the least change of dS^T E dS conserves the
// charge at a node between capacitors and the flux of coupled windings, as
// the impulsive currents of a real jump do.
#pragma once

#include "assembly.h"

namespace capfront::circuit {

struct state_rows {
  sparse_matrix S, energy;
};

// M = dF/dy' with its values at the start.
state_rows states_of(const circuit& c, const sparse_matrix& M);

}  // namespace capfront::circuit
