/*
 * Reads the kernel's estimate of available memory from /proc/meminfo and throws when a planned
 * allocation exceeds it. Where no estimate can be read the answer is infinity, so the check lets
 * any finite size through.
 */
#include "memory_guard.h"
#include "component.h"

#include <fmt/format.h>

#include <fstream>
#include <limits>
#include <sstream>

namespace capfront::circuit {

double available_memory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream fields(line);
    std::string key;
    double kib = 0.0;
    // The file counts in units of 1024 bytes, so 1000000 there means 1.024e9 bytes, shown as 1.02
    // GB in the message.
    if (fields >> key >> kib && key == "MemAvailable:") return kib * 1024.0;
  }
  return std::numeric_limits<double>::infinity();
}

void ensure_memory(double bytes, const std::string& what) {
  const double available = available_memory();
  if (bytes <= available) return;
  throw circuit_error(fmt::format("the circuit needs about {:.3g} GB for {}, but only {:.3g} GB are available",
                                  bytes / 1e9, what, available / 1e9));
}

}  // namespace capfront::circuit
