// The engine side of foundation_util: the count of blocks pmf_calloc has given
// and pmf_free has not yet taken back, and switches that make pmf_calloc
// fail, for tests of what a component does when its engine has no memory.
#pragma once

namespace capfront::network {

long live_blocks();
void set_allocation_failure(bool fail);
// From now on the n-th call of pmf_calloc (counting from 1) fails and every
// other is counted; n = 0 turns this off and keeps the count. While off,
// pmf_calloc counts nothing.
void fail_allocation_at(long n);
long allocations_counted();

}  // namespace capfront::network
