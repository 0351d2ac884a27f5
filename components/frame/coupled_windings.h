// The inductance matrix of three magnetically coupled windings, in the units
// of the component parameters: a self-inductance of 1 contributes 0.001 henry,
// and the mutual inductance of a pair is 0.001 x (k x signed_sqrt(La x Lb)),
// negated (exactly) where the two windings are wound in opposite senses.
#pragma once

#include "component_frame.h"

namespace {

struct coupled_windings {
  int inputs;                  // group inputs of the component
  int current_inputs[3];       // input index of each winding's current
  int inductance_slots[3];     // record slots of L1, L2, L3
  int coupling_slots[3];       // record slots of k12, k13, k23
  bool reversed[3];            // winding sense: a reversed winding's mutual terms change sign
};

double mutual_inductance(const double *record, const coupled_windings &w, int a, int b) {
  const int pair = a + b - 1;  // (0,1) -> k12, (0,2) -> k13, (1,2) -> k23
  const double root = signed_sqrt(record[w.inductance_slots[a]] * record[w.inductance_slots[b]]);
  const double m = 0.001 * (record[w.coupling_slots[pair]] * root);
  return w.reversed[a] != w.reversed[b] ? -m : m;
}

double inductance(const double *record, const coupled_windings &w, int a, int b) {
  if (a == b) return 0.001 * record[w.inductance_slots[a]];
  return mutual_inductance(record, w, a, b);
}

// Slot 0 of winding Row's equation: its row of the matrix at the three
// winding currents, 0.0 at every other input.
template <const coupled_windings &W, int Row>
void winding_derivatives(const method_args *args, void *out) {
  fill_doubles(out, W.inputs, 0.0);
  double *m = static_cast<double *>(out);
  for (int col = 0; col < 3; ++col) m[W.current_inputs[col]] = inductance(args->record, W, Row, col);
}

}  // namespace
