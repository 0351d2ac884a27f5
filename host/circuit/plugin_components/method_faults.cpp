#include "method_faults.h"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

namespace capfront::circuit {
namespace {

// A method pointer carries no context, so each watched method gets a
// stand-in of its own from a fixed set; one stand-in serves every instance
// of a component, as they share its methods.
constexpr std::size_t stand_in_count = 256;
std::array<ne_method, stand_in_count> targets{};
std::size_t used = 0;
long fail_at = 0, counted = 0;

template <std::size_t K>
void stand_in(const method_args* args, void* out) {
  targets[K](args, out);
  if (++counted == fail_at) static_cast<double*>(out)[0] = std::numeric_limits<double>::quiet_NaN();
}

template <std::size_t... K>
constexpr std::array<ne_method, sizeof...(K)> make_stand_ins(std::index_sequence<K...>) {
  return {&stand_in<K>...};
}
constexpr auto stand_ins = make_stand_ins(std::make_index_sequence<stand_in_count>{});

}  // namespace

void nan_at_method_call(long n) {
  fail_at = n;
  if (n != 0) counted = 0;
}

long method_calls_counted() { return counted; }

ne_method watched(ne_method m) {
  if (fail_at == 0 || !m) return m;
  for (std::size_t k = 0; k < used; ++k)
    if (targets[k] == m) return stand_ins[k];
  if (used == stand_in_count) return m;  // more methods than stand-ins: the rest go unwatched
  targets[used] = m;
  return stand_ins[used++];
}

}  // namespace capfront::circuit
