// A netlist from text, elaborated and simulated, with its columns by name.
#pragma once

#include "circuit_fixture.h"
#include "simulation.h"

#include <stdexcept>
#include <string>

namespace capfront::testing {

struct ran {
  netlist n;
  std::unique_ptr<capfront::circuit::circuit> c;
  simulation_result result;
  const capfront::output::signal& signal(std::size_t analysis, const std::string& name) const {
    for (const auto& s : result.results.at(analysis).table.signals)
      if (s.name == name) return s;
    throw std::runtime_error("no signal " + name);
  }
};

inline ran run_text(const std::string& text) {
  ran r{parse_netlist(text, "test.cir"), nullptr, {}};
  r.c = build(r.n);
  r.result = capfront::circuit::simulate(r.n, *r.c, {});
  return r;
}

// The message of the error reading and elaborating `text` gives, or
// "(no error)".
inline std::string build_error(const std::string& text) {
  try {
    build(parse_netlist(text, "test.cir"));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace capfront::testing
