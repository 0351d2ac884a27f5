// The engine side of foundation_util: the count of blocks pmf_calloc has given
// and pmf_free has not yet taken back, and a switch that makes pmf_calloc
// fail, for tests of what a component does when its engine has no memory.
#pragma once

namespace capfront::network {

long live_blocks();
void set_allocation_failure(bool fail);

}  // namespace capfront::network
