// What a circuit's matrices will take, checked against the memory the
// machine has free before they are allocated, so that a circuit too large
// for the chosen solver stops with the size it needs instead of a bare
// std::bad_alloc.
#pragma once

#include <string>

namespace capfront::circuit {

// Bytes the system has available (MemAvailable), or a very large number
// when it cannot tell.
double available_memory();

// Throws circuit_error "the circuit needs about N GB for WHAT, but only M GB
// are available" when `bytes` exceed what is available.
void ensure_memory(double bytes, const std::string& what);

}  // namespace capfront::circuit
