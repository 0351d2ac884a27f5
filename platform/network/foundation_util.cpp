// pmf_calloc, pmf_free and pmf_is_finite for the component plug-ins.
#include "allocation_control.h"
#include "ne_engine.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {
// Monte Carlo workers build and run their own component instances on several
// threads at once: the count and the test switches are shared by all of them.
std::atomic<long> live = 0;
std::atomic<bool> failing = false;
std::atomic<long> fail_at = 0, counted = 0;
}  // namespace

namespace capfront::network {
long live_blocks() { return live; }
void set_allocation_failure(bool fail) { failing = fail; }
void fail_allocation_at(long n) {
  fail_at = n;
  if (n != 0) counted = 0;
}
long allocations_counted() { return counted; }
}  // namespace capfront::network

extern "C" {

void *pmf_calloc(size_t count, size_t bytes) {
  if (failing || (fail_at != 0 && ++counted == fail_at)) return nullptr;
  void *block = std::calloc(count, bytes);  // null on overflow of count * bytes
  if (block) ++live;
  return block;
}

void pmf_free(void *block) {
  if (!block) return;
  --live;
  std::free(block);
}

bool pmf_is_finite(double x) { return std::isfinite(x); }

}  // extern "C"
