// What a consistent start says when the circuit cannot start as asked: the
// same words from the dense and the sparse start.
#pragma once

#include "circuit.h"

#include <fmt/format.h>

#include <string>

namespace capfront::circuit {

inline solver_error forbidden_value(const circuit& c, double t, int state, double target, double forced) {
  return solver_error(fmt::format("consistent start at t = {:.9g} s: the circuit does not allow {} = {:g} (it forces {:g})",
                                  t, c.states[state].what, target, forced));
}

// `rows`: the equations that cannot all hold, `involved`: their unknowns.
inline solver_error contradiction(double t, const std::string& rows, const std::string& involved) {
  return solver_error(fmt::format("consistent start at t = {:.9g} s: these equations cannot hold together: {}; they "
                                  "involve {}",
                                  t, rows, involved));
}

}  // namespace capfront::circuit
