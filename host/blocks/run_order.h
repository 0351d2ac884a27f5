// The order in which the blocks due at an instant run. It is the sorted
// order of the schedule, except that a circuit block whose first outputs
// come from its operating point runs after the blocks that drive it: the
// operating point is a DC solution, in which every input feeds through (a
// capacitor is open, its voltage follows the input). Where that would close
// a loop (an RC whose capacitor voltage comes back to its own input), the
// circuit keeps its place in the sorted order, and it starts again from its
// drivers' first outputs once they have run (see circuit_block.h).
#pragma once

#include "block_graph.h"

#include <vector>

namespace capfront::blocks {

// Node indices; any diagram without such a circuit block runs in s.order.
std::vector<int> run_order(const model& m, const block_schedule& s);

}  // namespace capfront::blocks
