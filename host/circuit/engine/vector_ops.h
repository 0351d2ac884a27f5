// IDA's vector operations on serial vectors as plain loops the compiler
// can keep tight: they are most of a step's work on a circuit of a few
// hundred unknowns. Each computes what SUNDIALS' serial operation of the
// same name computes, element by element, in the same order of terms.
#pragma once

#include <nvector/nvector_serial.h>

namespace capfront::circuit {

// Installs the loops in v's operation table; clones of v inherit them.
void use_plain_loops(N_Vector v);

}  // namespace capfront::circuit
