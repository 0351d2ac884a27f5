// .pz against closed forms: an RC ladder's two real poles, a lead network's
// pole and zero, a series RLC's complex pair, a current input; a transfer
// that is identically zero is a singular pencil (exit 3); ngspice agrees.
#include "netlist_run.h"
#include "pole_zero.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

using namespace capfront::circuit;
using cplx = std::complex<double>;

pole_zero_result pz_of(const std::string& text) {
  auto n = parse_netlist(text, "pz.cir");
  auto c = capfront::testing::build(n);
  dae_system dae(*c);
  run_statistics stats;
  for (const auto& a : n.analyses)
    if (a.pz) return run_pole_zero(dae, *a.pz, stats);
  throw std::runtime_error("no .pz");
}

void expect_roots(const std::vector<cplx>& got, std::vector<cplx> expected) {
  ASSERT_EQ(got.size(), expected.size());
  std::sort(expected.begin(), expected.end(),
            [](cplx x, cplx y) { return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag(); });
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_LT(std::abs(got[k] - expected[k]), 1e-9 * std::abs(expected[k]));
}

const std::string ladder = "V1 in 0 AC 1\nR1 in mid 1k\nC1 mid 0 1u\nR2 mid out 1k\nC2 out 0 1u\nR3 out 0 10k\n";

TEST(PoleZero, PolesAndZerosOfKnownNetworks) {
  // The ladder with its input shorted: s^2 + 3100 s + 1.2e6 (per ms^-1 units of 1/RC).
  const double d = std::sqrt(3100.0 * 3100.0 - 4 * 1.2e6);
  auto r = pz_of("l\n" + ladder + ".pz in 0 out 0 vol pz\n.end\n");
  expect_roots(r.poles, {cplx(-(3100 + d) / 2), cplx(-(3100 - d) / 2)});
  EXPECT_TRUE(r.zeros.empty());
  // R1 || C1 into R2: H = (1/R1 + s C1) / (1/R1 + 1/R2 + s C1).
  r = pz_of("lead\nV1 in 0 AC 1\nR1 in out 1k\nC1 in out 1u\nR2 out 0 1k\n.pz in 0 out 0 vol pz\n.end\n");
  expect_roots(r.poles, {cplx(-2000)});
  expect_roots(r.zeros, {cplx(-1000)});
  // A series RLC read across C: s^2 + (R/L) s + 1/(LC). No source at the
  // input: a test source drives it, shorting R0 (there for the DC path).
  r = pz_of("rlc\nR0 in 0 1k\nR1 in a 10\nL1 a out 1m\nC1 out 0 1u\n.pz in 0 out 0 vol pol\n.end\n");
  const double w = 1 / std::sqrt(1e-3 * 1e-6), alpha = 10 / (2 * 1e-3);
  expect_roots(r.poles, {cplx(-alpha, std::sqrt(w * w - alpha * alpha)), cplx(-alpha, -std::sqrt(w * w - alpha * alpha))});
  EXPECT_FALSE(r.zeros_asked);
  // A current into R1 || (L1 to C1 || R2): the impedance's poles and zeros.
  r = pz_of("lc\nR1 in 0 1k\nL1 in out 1m\nC1 out 0 1u\nR2 out 0 100\n.pz in 0 in 0 cur zer\n.end\n");
  // Z = R1 || (sL + R2 / (1 + s R2 C)): its zeros are those of sL(1 + sR2C) + R2.
  const double a2 = 1e-3 * 100 * 1e-6, a1 = 1e-3, a0 = 100, disc = a1 * a1 - 4 * a2 * a0;
  expect_roots(r.zeros, {cplx(-a1, std::sqrt(-disc)) / (2 * a2), cplx(-a1, -std::sqrt(-disc)) / (2 * a2)});
  EXPECT_TRUE(r.poles.empty());
}

TEST(PoleZero, RefusalsAndASingularPencil) {
  const std::pair<const char*, const char*> cards[] = {
      {".pz in 0 out 0 vol\n", "wrong number of fields: expected '.pz in+ in- out+ out- vol|cur pol|zer|pz'"},
      {".pz in 0 out 0 amp pz\n", "'amp' is not vol or cur"},
      {".pz in 0 out 0 vol both\n", "'both' is not pol, zer or pz"},
      {".pz in in out 0 vol pz\n", "the input nodes are one node"},
  };
  for (const auto& [card, message] : cards) {
    SCOPED_TRACE(card);
    try {
      pz_of("t\n" + ladder + card + ".end\n");
      ADD_FAILURE() << "no error";
    } catch (const netlist_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(pz_of("t\n" + ladder + ".pz in 0 nowhere 0 vol pz\n.end\n"), elaboration_error);
  // The output held at 0 by a source: the transfer is zero for every s.
  try {
    pz_of("s\nV1 a 0 AC 1\nR1 a b 1k\nC1 b 0 1u\nL1 b c 1m\nV2 c 0 0\n.pz b 0 c 0 vol pz\n.end\n");
    ADD_FAILURE() << "no error";
  } catch (const solver_error& e) {
    EXPECT_NE(std::string(e.what()).find("the pencil of the zeros' circuit is singular"), std::string::npos) << e.what();
  }
}

TEST(PoleZero, AgreesWithNgspice) {
  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  const capfront::test_support::scratch_folder dir;
  std::ofstream(dir.path / "deck.cir") << "l\n" << ladder << ".pz in 0 out 0 vol pz\n.control\nrun\nprint all\n.endc\n.end\n";
  std::system(("cd '" + dir.path.string() + "' && ngspice -b deck.cir >ngspice.out 2>&1").c_str());
  std::ifstream in(dir.path / "ngspice.out");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto ours = pz_of("l\n" + ladder + ".pz in 0 out 0 vol pz\n.end\n");
  std::vector<double> theirs;
  const std::regex pole("pole\\(\\d+\\) = (\\S+),");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pole); it != std::sregex_iterator(); ++it)
    theirs.push_back(std::stod((*it)[1]));
  std::sort(theirs.begin(), theirs.end());
  ASSERT_EQ(theirs.size(), ours.poles.size()) << text;
  for (std::size_t k = 0; k < theirs.size(); ++k) EXPECT_NEAR(ours.poles[k].real(), theirs[k], 1e-5 * std::abs(theirs[k]));
}

}  // namespace
