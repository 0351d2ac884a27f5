// .sens against the closed form of a divider fed by a source and a current:
// v = V R2/(R1+R2) + I R1 R2/(R1+R2), its derivatives in each value (R1's
// through its temperature law), and ngspice's figures on the same deck.
#include "netlist_run.h"
#include "sensitivity.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

namespace {

using namespace capfront::circuit;

std::map<std::string, double> sens_of(const std::string& text) {
  auto n = parse_netlist(text, "s.cir");
  auto c = capfront::testing::build(n);
  dae_system dae(*c);
  run_statistics stats;
  std::map<std::string, double> out;
  for (const auto& a : n.analyses)
    if (a.sens)
      for (const auto& s : run_sensitivity(dae, *a.sens, stats)) out[s.element] = s.value;
  return out;
}

const std::string divider = "div\nV1 in 0 1\nR2 out 0 3k\nI1 0 out 1m\n";

TEST(Sensitivity, DividerDerivativesInEveryValue) {
  // R1 = 1k tc1=1e-3 at 127 degrees: 1.1k, and dv/dR1_written = dv/dR1 * 1.1.
  for (auto [card, f] : {std::pair{"R1 in out 1k\n", 1.0}, std::pair{"R1 in out 1k tc1=1e-3\n.temp 127\n", 1.1}}) {
    SCOPED_TRACE(card);
    const double v = 1, i = 1e-3, r1 = 1e3 * f, r2 = 3e3, s = (r1 + r2) * (r1 + r2);
    const auto d = sens_of(divider + card + ".sens v(out)\n.end\n");
    EXPECT_NEAR(d.at("r1"), (-v * r2 + i * r2 * r2) / s * f, 1e-15);
    EXPECT_NEAR(d.at("r2"), (v * r1 + i * r1 * r1) / s, 1e-15);
    EXPECT_NEAR(d.at("v1"), r2 / (r1 + r2), 1e-12);
    EXPECT_NEAR(d.at("i1"), r1 * r2 / (r1 + r2), 1e-9);
  }
  // Of a current: i(v1) = -(V - v(out)) / R1.
  const auto d = sens_of(divider + "R1 in out 1k\n.sens i(v1)\n.end\n");
  EXPECT_NEAR(d.at("v1"), -(1 - 0.75) / 1e3, 1e-15);
}

TEST(Sensitivity, RefusesWhatItDoesNotGive) {
  for (auto [card, message] : {std::pair{".sens v(out) ac dec 10 1 1k\n", "netsim gives DC sensitivities only"},
                               std::pair{".sens vm(out)\n", "the output of .sens is v(n), v(a,b) or i(Vname)"},
                               std::pair{".sens v(out) v(in)\n", "unexpected 'v'"}}) {
    SCOPED_TRACE(card);
    try {
      sens_of(divider + "R1 in out 1k\n" + card + ".end\n");
      ADD_FAILURE() << "no error";
    } catch (const netlist_error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// ngspice differentiates by perturbation: its figures agree to about 1e-6.
TEST(Sensitivity, AgreesWithNgspice) {
  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  const capfront::test_support::scratch_folder dir;
  const std::string deck = divider + "R1 in out 1k\n.sens v(out)\n";
  std::ofstream(dir.path / "deck.cir") << deck << ".control\nrun\nprint all\n.endc\n.end\n";
  std::system(("cd '" + dir.path.string() + "' && ngspice -b deck.cir >ngspice.out 2>&1").c_str());
  std::ifstream in(dir.path / "ngspice.out");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto ours = sens_of(deck + ".end\n");
  for (const auto& [name, value] : ours) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\\n" + name + " = (\\S+)"))) << name << "\n" << text;
    EXPECT_NEAR(std::stod(m[1]), value, 2e-6 * std::abs(value)) << name;
  }
}

}  // namespace
