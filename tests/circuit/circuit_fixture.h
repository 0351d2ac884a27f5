// Circuits built in code for the engine's tests, and what their analyses give.
#pragma once

#include "assembly.h"
#include "circuit.h"
#include "small_signal.h"
#include "transient.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <complex>
#include <string>
#include <vector>

namespace capfront::testing {

using namespace capfront::circuit;

// Every element claims to come from test.cir, as if parsed from there; line stays 0 unless a test
// passes one.
inline element two_terminal(char kind, std::string name, std::string a, std::string b, double value, int line = 0) {
  element e;
  e.kind = kind;
  e.name = std::move(name);
  e.nodes = {std::move(a), std::move(b)};
  e.value = value;
  e.where = {"test.cir", line};
  return e;
}

// The element's own value stays 0; what drives it is wholly in the source_spec.
inline element source(char kind, std::string name, std::string a, std::string b, source_spec drive) {
  element e = two_terminal(kind, std::move(name), std::move(a), std::move(b), 0.0);
  e.source = std::move(drive);
  return e;
}

inline source_spec dc(double value) { return {.dc = value}; }
// The list is in SPICE's SIN order: offset, amplitude, frequency, delay, damping, phase. Delay and
// damping are fixed at 0.
inline source_spec sine(double vo, double va, double f, double phase_deg = 0.0) {
  return {.transient = {waveform_kind::sin, {vo, va, f, 0.0, 0.0, phase_deg}}};
}
// Times and values alternate in one flat list: {0, 0, 1e-3, 2} rises from 0 to 2 in 1 ms.
inline source_spec pwl(std::vector<double> points) { return {.transient = {waveform_kind::pwl, std::move(points)}}; }

inline element component(std::string name, std::vector<std::string> nodes, std::string component,
                         std::vector<std::pair<std::string, double>> parameters, int line = 0) {
  element e;
  e.kind = 'N';
  e.name = std::move(name);
  e.nodes = std::move(nodes);
  e.component = std::move(component);
  e.parameters = std::move(parameters);
  e.where = {"test.cir", line};
  return e;
}

// Options keep their defaults here; a test that needs a tighter reltol sets it on the returned
// netlist before simulating.
inline netlist circuit_of(std::vector<element> elements) {
  netlist n;
  n.title = "test";
  n.file = "test.cir";
  n.elements = std::move(elements);
  return n;
}

inline std::unique_ptr<capfront::circuit::circuit> build(const netlist& n) {
  const std::vector<std::filesystem::path> folders{CAPFRONT_BUILD_PLUGIN_DIR};
  return elaborate(n, folders);
}

// Row r of t and of y belong to the same accepted output point. The circuit is kept because
// index() looks the columns up in its unknowns.
struct waveforms {
  std::unique_ptr<capfront::circuit::circuit> c;
  std::vector<double> t;
  std::vector<Eigen::VectorXd> y;
  run_statistics stats;

  // The column of an unknown by its name ("v(out)", "i(l1)", "n1.i11").
  int index(const std::string& name) const {
    for (int k = 0; k < c->size(); ++k)
      if (c->unknowns[k].name == name) return k;
    // A misspelt name fails the test but does not stop it: the caller goes on with column 0, so
    // later mismatches may only follow from this one.
    ADD_FAILURE() << "no unknown " << name;
    return 0;
  }
  double at(std::size_t row, const std::string& name) const { return y[row][index(name)]; }
};

inline waveforms simulate(const netlist& n, tran_analysis tran) {
  waveforms w;
  w.c = build(n);
  // The system is built on the circuit that w owns through a pointer, so w.c must be filled first.
  dae_system dae(*w.c);
  run_transient(
      dae, tran,
      [&](double t, const Eigen::VectorXd& y) {
        w.t.push_back(t);
        w.y.push_back(y);
      },
      nullptr, w.stats);
  return w;
}

// Unlike waveforms, at() takes the unknown's index, not its name.
struct phasors {
  std::unique_ptr<capfront::circuit::circuit> c;
  std::vector<double> f;
  std::vector<Eigen::VectorXcd> x;
  std::complex<double> at(std::size_t row, int unknown) const { return x[row][unknown]; }
};

inline phasors ac_sweep(const netlist& n, ac_analysis ac) {
  phasors p;
  p.c = build(n);
  dae_system dae(*p.c);
  // The sweep's statistics are dropped; only frequencies and solutions are kept, one of each per
  // callback.
  run_statistics stats;
  run_ac(dae, ac, [&](double f, const Eigen::VectorXcd& x) {
    p.f.push_back(f);
    p.x.push_back(x);
  }, stats);
  return p;
}

}  // namespace capfront::testing
