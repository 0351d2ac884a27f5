// What the integrator calls (residuals, Jacobian, switching functions)
// allocates nothing: counted through the global operator new of this test.
#include "circuit_fixture.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

namespace {
// Replaces the global operator new with one that counts its calls, and checks that 100 rounds of
// dae_system callbacks leave the count unchanged. Both tests build the circuit and size their
// vectors and matrices first, then read the counter, run the loop and compare. The counter covers
// the whole program, so anything the test itself allocates between the two readings counts too,
// including the message of a failed check inside the loop.
std::atomic<long> allocations{0};
}  // namespace

// The default operator new[] calls this one, so array allocations are counted as well.
void* operator new(std::size_t size) {
  ++allocations;
  // malloc(0) may return null, which would be taken for exhausted memory here, so a request for
  // zero bytes asks for one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {
using namespace capfront::testing;

TEST(Integrator, CallbacksAllocateNothing) {
  auto n = circuit_of({source('V', "vs", "in", "0", sine(0.0, 1.0, 1e3)), two_terminal('R', "r1", "in", "out", 1e3),
                       two_terminal('C', "c1", "out", "0", 1e-9),
                       component("s1", {"out", "0", "in", "0"}, "Fennick",
                                 {{"Op_mode", 1}, {"R_closed", 1.0}, {"G_open", 1e-9}, {"Threshold", 0.5}}),
                       component("t1", {"in", "0", "a", "0", "b", "0"}, "Dorvik",
                                 {{"L1", 1}, {"L2", 1}, {"L3", 1}, {"C1", 1}, {"C2", 1}, {"C3", 1}, {"C4", 1}}),
                       two_terminal('R', "ra", "a", "0", 1e3), two_terminal('R', "rb", "b", "0", 1e3)});
  auto c = build(n);
  dae_system dae(*c);
  const int size = dae.size();
  // Every unknown is set to 0.25, so v(in) has that value wherever it stands in y. One entry in g
  // is enough for the circuit's single switching component, s1.
  Eigen::VectorXd y = Eigen::VectorXd::Constant(size, 0.25), yp = Eigen::VectorXd::Zero(size), F(size), g(1);
  Eigen::MatrixXd J(size, size);
  const long before = allocations.load();
  for (int k = 0; k < 100; ++k) {
    const double t = 1e-6 * k;
    EXPECT_EQ(dae.residual(t, y.data(), yp.data(), F.data()), 0);
    EXPECT_EQ(dae.jacobian(t, y.data(), nullptr, 1e6, J), 0);
    EXPECT_EQ(dae.switching(t, y.data(), g.data()), 0);
  }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_EQ(g[0], 0.5 - 0.25);  // Threshold - vT, with vT = v(in) = 0.25
}

// Covers expression sources and the Jacobian overload that fills a flat array of nonzeros instead
// of a dense matrix.
TEST(Integrator, BehaviouralSourceCallbacksAllocateNothing) {
  const auto n = parse_netlist("b\nV1 in 0 SIN(0 1 1k)\nR1 in a 1k\nB1 a 0 I={1m*v(a)**3 + sin(v(in))*time}\n"
                               "B2 b 0 V={tanh(v(a))}\nR2 b 0 1k\nE1 c 0 VALUE={v(b)*i(v1)}\nR3 c 0 1k\n"
                               "F1 0 d v1 2\nR4 d 0 1k\nC1 d 0 1n\n.options solver=klu\n.tran 1u 1m\n.end\n",
                               "test.cir");
  auto c = build(n);
  dae_system dae(*c);
  const int size = dae.size();
  Eigen::VectorXd y = Eigen::VectorXd::Constant(size, 0.25), yp = Eigen::VectorXd::Zero(size), F(size), Ft(size);
  // Sized before the counter is read; the span made in the loop only refers to this storage.
  std::vector<double> values(dae.nonzeros());
  const long before = allocations.load();
  for (int k = 0; k < 100; ++k) {
    const double t = 1e-6 * k;
    EXPECT_EQ(dae.residual(t, y.data(), yp.data(), F.data()), 0);
    EXPECT_EQ(dae.jacobian(t, y.data(), yp.data(), 1e6, std::span<double>(values)), 0);
    // B1's expression contains time, so there is an explicit time dependence to differentiate.
    EXPECT_EQ(dae.time_derivative(t, y.data(), Ft.data()), 0);
  }
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
