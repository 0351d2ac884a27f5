// The engine's Jacobian J = dF/dy + cj dF/dy' against central differences
// of its own residual, on every example netlist and on a capacitor whose
// capacitance varies with its voltage (whose row needs the partials of its
// derivative coefficient); and that capacitor's charging curve against its
// closed form.
#include "assembly.h"
#include "circuit_fixture.h"
#include "netlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace capfront::circuit;

std::vector<fs::path> plugin_folders() { return {VARICAP_DIR, CAPFRONT_BUILD_PLUGIN_DIR}; }

// Column j of J at (t, y, y') is the derivative of F along y_j moved by h
// and y'_j by cj h together.
void expect_jacobian_matches_differences(dae_system& dae, double t, double cj, const Eigen::VectorXd& y,
                                         const Eigen::VectorXd& yp) {
  const int n = dae.size();
  Eigen::MatrixXd J(n, n);
  ASSERT_EQ(dae.jacobian(t, y.data(), yp.data(), cj, J), 0) << dae.error();
  Eigen::VectorXd Fp(n), Fm(n);
  for (int j = 0; j < n; ++j) {
    const double h = 1e-6 * (1.0 + std::abs(y[j]));
    Eigen::VectorXd y1 = y, yp1 = yp;
    y1[j] += h;
    yp1[j] += cj * h;
    ASSERT_EQ(dae.residual(t, y1.data(), yp1.data(), Fp.data()), 0);
    y1[j] -= 2 * h;
    yp1[j] -= 2 * cj * h;
    ASSERT_EQ(dae.residual(t, y1.data(), yp1.data(), Fm.data()), 0);
    const Eigen::VectorXd column = (Fp - Fm) / (2 * h);
    const double scale = std::max(column.cwiseAbs().maxCoeff(), J.col(j).cwiseAbs().maxCoeff());
    // The difference's own rounding: a row of large terms that cancel
    // (an open switch's i / G_open) loses digits to it.
    for (int r = 0; r < n; ++r)
      EXPECT_NEAR(J(r, j), column[r], 1e-6 * scale + 1e-9 + 1e-15 * std::max(std::abs(Fp[r]), std::abs(Fm[r])) / h)
          << "row " << dae.model().row_names[r] << ", unknown " << dae.model().unknowns[j].name;
  }
}

// A state away from any special point: every unknown and rate nonzero.
void check_netlist(const fs::path& file) {
  SCOPED_TRACE(file.string());
  const auto n = read_netlist(file);
  const auto c = elaborate(n, plugin_folders());
  dae_system dae(*c);
  Eigen::VectorXd y(dae.size()), yp(dae.size());
  for (int k = 0; k < dae.size(); ++k) {
    y[k] = 0.3 * std::sin(1.0 + k);
    yp[k] = 1e3 * std::cos(2.0 + k);
  }
  expect_jacobian_matches_differences(dae, 1.3e-6, 2.5e5, y, yp);
}

TEST(Jacobian, MatchesDifferencesOnEveryExample) {
  int examples = 0;
  for (const auto& folder : fs::directory_iterator(EXAMPLES_DIR)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(folder))
      if (file.path().extension() == ".cir") {
        check_netlist(file.path());
        ++examples;
      }
  }
  EXPECT_GE(examples, 4);
}

constexpr const char* varicap_deck =
    "varicap charged through R\n"
    "V1 in 0 PWL(0 0 1p 1 1 1)\n"
    "R1 in a 1k\n"
    "N1 a 0 Varicap C0=1n a=0.5\n"
    ".options reltol=1e-6\n"
    ".tran 50n 3u\n"
    ".end\n";

TEST(Jacobian, HasThePartialsOfAVaryingCapacitance) {
  const auto n = parse_netlist(varicap_deck, "varicap.cir");
  const auto c = elaborate(n, plugin_folders());
  dae_system dae(*c);
  const int v = c->node("a");
  Eigen::VectorXd y = Eigen::VectorXd::Constant(dae.size(), 0.2), yp = Eigen::VectorXd::Constant(dae.size(), -3e5);
  y[v] = 0.7;
  expect_jacobian_matches_differences(dae, 1e-6, 1e6, y, yp);
}

// The two devices of `n` at states scaled by each bias: unknown k at
// bias (1 + 0.3 sin(1 + spread k)), its rate 1e3 cos(2 + k).
void check_at_biases(const netlist& n, std::initializer_list<double> biases, double spread) {
  const auto c = elaborate(n, plugin_folders());
  dae_system dae(*c);
  ASSERT_EQ(c->devices.size(), 2u);
  for (double bias : biases) {
    SCOPED_TRACE(bias);
    Eigen::VectorXd y(dae.size()), yp(dae.size());
    for (int k = 0; k < dae.size(); ++k) {
      y[k] = bias * (1.0 + 0.3 * std::sin(1.0 + spread * k));
      yp[k] = 1e3 * std::cos(2.0 + k);
    }
    expect_jacobian_matches_differences(dae, 1e-6, 2.5e5, y, yp);
  }
}

// Diodes with every term: RS (an internal node), breakdown, the depletion
// capacitance on both sides of its corner, the diffusion charge; one on
// ground, one between two nodes.
TEST(Jacobian, HasTheDiodesPartials) {
  const auto n = parse_netlist("diodes\nV1 in 0 1\nR1 in a 1k\nD1 a b dm 2 m=3\nD2 b 0 dz\nC1 b 0 1n\n"
                               ".model dm D (IS=1e-12 N=1.5 RS=20 CJO=5p VJ=0.7 M=0.4 FC=0.3 TT=10n BV=4 IBV=1m)\n"
                               ".model dz D (IS=1e-15 CJO=1p TT=1n BV=0.5)\n.tran 1u 1m\n.end\n",
                               "diodes.cir");
  check_at_biases(n, {-0.8, 0.1, 0.5}, 1.0);
}

// Bipolar transistors with every charge: NPN with its series resistances
// and the part of CJC outside RB, a PNP without resistances on ground.
TEST(Jacobian, HasTheBipolarTransistorsPartials) {
  const auto n = parse_netlist("bjt\nV1 in 0 1\nR1 in b 1k\nQ1 c b e qn 2\nR2 c 0 1k\nR3 e 0 100\nQ2 0 c b qp\n"
                               ".model qn NPN (IS=2e-16 BF=150 VAF=80 VAR=20 IKF=20m IKR=5m ISE=5e-15 ISC=1e-14 RB=120 "
                               "RE=1.5 RC=20 CJE=1.2p CJC=0.6p XCJC=0.7 FC=0.6 TF=300p XTF=2 VTF=4 ITF=30m TR=20n)\n"
                               ".model qp PNP (IS=1e-16 BF=80 VAF=50 CJE=1p CJC=1p TF=500p TR=30n IKF=10m)\n.tran 1u 1m\n.end\n",
                               "bjt.cir");
  check_at_biases(n, {-0.4, 0.3, 0.6}, 2.0);
}

// MOSFETs with every charge, one with RD and RS, one reversed (a PMOS).
TEST(Jacobian, HasTheMosfetsPartials) {
  const auto n = parse_netlist("mos\nV1 in 0 1\nR1 in g 1k\nM1 d g s b nm W=20u L=2u AD=40p AS=40p PD=24u PS=24u\n"
                               "R2 d 0 1k\nR3 s 0 100\nR4 b 0 1k\nM2 0 d g in pm\n"
                               ".model nm NMOS (VTO=0.2 KP=110u GAMMA=0.4 LAMBDA=0.04 RD=10 RS=15 CJ=2e-4 CJSW=3e-10 "
                               "CGSO=3e-10 CGDO=3e-10 CGBO=2e-10)\n"
                               ".model pm PMOS (VTO=-0.1 KP=50u GAMMA=0.5 LAMBDA=0.05 CBD=20f CBS=20f CGSO=3e-10)\n"
                               ".tran 1u 1m\n.end\n",
                               "mos.cir");
  check_at_biases(n, {-0.5, 0.6, 1.5}, 2.0);
}

// JFETs with their gate charges, one with RD and RS, one a PJF reversed.
TEST(Jacobian, HasTheJfetsPartials) {
  const auto n = parse_netlist("jfet\nV1 in 0 1\nR1 in g 1k\nJ1 d g s jn 2\nR2 d 0 1k\nR3 s 0 100\nJ2 0 d g jp\n"
                               ".model jn NJF (VTO=-1 BETA=1.3m LAMBDA=0.02 RD=15 RS=12 CGS=4p CGD=1.5p PB=0.8 B=0.8)\n"
                               ".model jp PJF (VTO=-1.8 BETA=0.8m LAMBDA=0.03 CGS=3p CGD=1p)\n.tran 1u 1m\n.end\n",
                               "jfet.cir");
  check_at_biases(n, {-0.5, 0.4, 1.2}, 2.0);
}

// C0 (1 + a v^2) v' = (1 - v) / R from v = 0: the time to reach v is
// R C0 [(1 + a) ln(1 / (1 - v)) - 2 a v + a (1 - (1 - v)^2) / 2].
TEST(Jacobian, VaricapChargesAsItsClosedFormSays) {
  for (const char* solver : {"dense", "klu"}) {
    SCOPED_TRACE(solver);
    std::string deck = varicap_deck;
    deck.insert(deck.find(".tran"), std::string(".options solver=") + solver + "\n");
    const auto n = parse_netlist(deck, "varicap.cir");
    const auto c = elaborate(n, plugin_folders());
    dae_system dae(*c);
    const int v = c->node("a");
    std::vector<std::pair<double, double>> rows;
    run_statistics stats;
    run_transient(dae, *n.analyses.at(0).tran, [&](double t, const Eigen::VectorXd& x) { rows.emplace_back(t, x[v]); },
                  nullptr, stats);
    const double tau = 1e3 * 1e-9, a = 0.5;
    int checked = 0;
    for (const auto& [t, x] : rows) {
      if (t < 0.05 * tau) continue;
      const double reached = tau * ((1 + a) * std::log(1 / (1 - x)) - 2 * a * x + a * (1 - (1 - x) * (1 - x)) / 2);
      // The step of the source, 1 ps wide, lags the curve by half of it.
      EXPECT_NEAR(reached + 0.5e-12, t, 1e-5 * tau) << "v = " << x;
      ++checked;
    }
    EXPECT_GT(checked, 50);
  }
}

}  // namespace
