// The arrays each component's methods fill, for chosen parameter sets,
// compared to the last bit.
#include "component_fixture.h"

#include <cmath>
#include <limits>

namespace {
using namespace capfront::testing;

const double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------- Dorvik
enum { dorvik_inputs = 17 };
// Dorvik's equations in the order the builder adds them. The values serve as equation indices, so
// reordering the declaration means reordering this list; the loop equations 2, 5 and 6 are the
// ones with three differential inputs.
enum { series1, port1, loop1, series2, port2, loop2, loop3 };

TEST(Dorvik, CouplingOfWindingsOneAndTwoIsNegative) {
  const probe p("Dorvik", {{"L1", 2}, {"L2", 8}, {"k12", 0.5}});
  // The mutual term is 0.5 x sqrt(2 x 8) = 2, scaled by 0.001 and negated. It appears in the rows
  // of both windings, which keeps the matrix symmetric.
  EXPECT_SAME_BITS(reals(p.slot(loop1, 0)), sparse(dorvik_inputs, {{8, 0.002}, {11, -0.002}, {13, 0.0}}));
  // The sign of a zero tells which mutual terms are negated: with L3 missing, the term of windings
  // 2-3 is a negated zero, -0.0, while the term of windings 1-3 in the rows of loop1 and loop3
  // stays +0.0.
  EXPECT_SAME_BITS(reals(p.slot(loop2, 0)), sparse(dorvik_inputs, {{8, -0.002}, {11, 0.008}, {13, -0.0}}));
  EXPECT_SAME_BITS(reals(p.slot(loop3, 0)), sparse(dorvik_inputs, {{8, 0.0}, {11, -0.0}, {13, 0.0}}));
}

TEST(Dorvik, CouplingOfWindingsOneAndThreeIsPositive) {
  const probe p("Dorvik", {{"L1", 4}, {"L3", 9}, {"k13", 1}});
  const auto row1 = reals(p.slot(loop1, 0));
  const auto row3 = reals(p.slot(loop3, 0));
  EXPECT_DOUBLE_EQ(row1[13], 0.006);
  // The mutual term is 1 x sqrt(4 x 9) = 6. The check above allows a few units in the last place;
  // this one pins the exact result of multiplying by 0.001 last.
  EXPECT_EQ(row1[13], 0.001 * 6.0);
  EXPECT_EQ(row3[8], row1[13]);
  EXPECT_EQ(row3[13], 0.001 * 9.0);
}

// The root keeps the sign of the product: -4 x 1 gives -2, and the negation for windings 1-2 turns
// it into +0.002.
TEST(Dorvik, NegativeInductanceProductTurnsTheMutualTermsSign) {
  const probe p("Dorvik", {{"L1", -4}, {"L2", 1}, {"k12", 1}});
  EXPECT_EQ(reals(p.slot(loop1, 0))[11], 0.002);
  EXPECT_EQ(reals(p.slot(loop2, 0))[8], 0.002);
}

TEST(Dorvik, ConstantCoefficientsKeepTheirUnscaledForms) {
  const probe p("Dorvik", {{"R1", 0.0}, {"R2", 3.5}, {"R3", 718.3010634548333}});
  // A loop row holds the negated resistance on the winding current, 1 on the port voltage and -1
  // on the capacitor voltage. R1 = 0.0 therefore shows as -0.0, and loop3 has no capacitor entry.
  EXPECT_SAME_BITS(p.constants(loop1), sparse(dorvik_inputs, {{8, -0.0}, {9, 1.0}, {15, -1.0}}));
  EXPECT_SAME_BITS(p.constants(loop2), sparse(dorvik_inputs, {{11, -3.5}, {12, 1.0}, {16, -1.0}}));
  // 0.001 x (1000 x R3) lands one bit away from R3.
  EXPECT_SAME_BITS(p.constants(loop3), sparse(dorvik_inputs, {{13, -718.3010634548334}, {14, 1.0}}));
}

TEST(Dorvik, CapacitorsAreScaledToNanoAndPicofarads) {
  const probe p("Dorvik", {{"C1", 10}, {"C3", 20}, {"C2", 30}, {"C4", 40}});
  // The expected value is written as the product and not as 1e-8, because a rounded product need
  // not have the same bits as the decimal literal. C1 and C2 use the factor 1e-9, C3 and C4 the
  // factor 1e-12.
  EXPECT_SAME_BITS(reals(p.slot(series1, 0)), sparse(dorvik_inputs, {{15, 1e-9 * 10}}));
  EXPECT_SAME_BITS(reals(p.slot(port1, 0)), sparse(dorvik_inputs, {{9, 1e-12 * 20}}));
  EXPECT_SAME_BITS(reals(p.slot(series2, 0)), sparse(dorvik_inputs, {{16, 1e-9 * 30}}));
  EXPECT_SAME_BITS(reals(p.slot(port2, 0)), sparse(dorvik_inputs, {{12, 1e-12 * 40}}));
}

TEST(Dorvik, EveryParameterMissing) {
  const probe p("Dorvik", {});
  const std::vector<std::vector<double>> constants{
      sparse(dorvik_inputs, {{8, 1.0}}),
      sparse(dorvik_inputs, {{7, 1.0}, {8, -1.0}}),
      sparse(dorvik_inputs, {{8, -0.0}, {9, 1.0}, {15, -1.0}}),
      sparse(dorvik_inputs, {{11, 1.0}}),
      sparse(dorvik_inputs, {{10, 1.0}, {11, -1.0}}),
      sparse(dorvik_inputs, {{11, -0.0}, {12, 1.0}, {16, -1.0}}),
      sparse(dorvik_inputs, {{13, -0.0}, {14, 1.0}}),
  };
  for (int e = 0; e < 7; ++e) {
    EXPECT_SAME_BITS(p.constants(e), constants[e]);
    // This comparison accepts a zero of either sign; the check after the loop looks at the signs
    // for loop2.
    for (double m : reals(p.slot(e, 0))) EXPECT_EQ(m, 0.0) << "equation " << e;
  }
  // The negation of the mutual terms of windings 1-2 and 2-3 comes last.
  EXPECT_SAME_BITS(reals(p.slot(loop2, 0)), sparse(dorvik_inputs, {{8, -0.0}, {13, -0.0}}));
}

// --------------------------------------------------------------- Elsmoor
enum { elsmoor_inputs = 13 };

TEST(Elsmoor, InductanceMatrix) {
  const probe p("Elsmoor", {{"L1", 2}, {"L2", 8}, {"L3", 0}, {"k12", 0.5}, {"k13", 1}, {"k23", 1}});
  // Here the mutual term 0.5 x sqrt(2 x 8) = 2 keeps its positive sign, unlike the same pair of
  // windings in Dorvik. L3 = 0 makes both terms with the third winding zero although k13 and k23
  // are 1.
  EXPECT_SAME_BITS(reals(p.slot(0, 0)), sparse(elsmoor_inputs, {{7, 0.002}, {9, 0.002}, {11, 0.0}}));
  EXPECT_SAME_BITS(reals(p.slot(1, 0)), sparse(elsmoor_inputs, {{7, 0.002}, {9, 0.008}, {11, 0.0}}));
  EXPECT_SAME_BITS(reals(p.slot(2, 0)), sparse(elsmoor_inputs, {{7, 0.0}, {9, 0.0}, {11, 0.0}}));
  EXPECT_SAME_BITS(p.constants(0), sparse(elsmoor_inputs, {{8, 1.0}}));
  EXPECT_SAME_BITS(p.constants(1), sparse(elsmoor_inputs, {{10, 1.0}}));
  EXPECT_SAME_BITS(p.constants(2), sparse(elsmoor_inputs, {{12, 1.0}}));
}

TEST(Elsmoor, SignedRootOfANegativeProduct) {
  const probe p("Elsmoor", {{"L1", -4}, {"L2", 1}, {"k12", 1}});
  // The product -4 x 1 gives the root -2, and with no negation afterwards the term stays negative,
  // where Dorvik gets +0.002 from the same values.
  EXPECT_EQ(reals(p.slot(0, 0))[9], -0.002);
  EXPECT_EQ(reals(p.slot(1, 0))[7], -0.002);
}

TEST(Elsmoor, UncoupledWindingsAndEveryParameterMissing) {
  const probe uncoupled("Elsmoor", {{"L1", 3}, {"L2", 5}, {"L3", 7}});
  EXPECT_SAME_BITS(reals(uncoupled.slot(0, 0)), sparse(elsmoor_inputs, {{7, 0.001 * 3}}));
  EXPECT_SAME_BITS(reals(uncoupled.slot(2, 0)), sparse(elsmoor_inputs, {{11, 0.001 * 7}}));
  const probe missing("Elsmoor", {});
  for (int e = 0; e < 3; ++e) {
    EXPECT_SAME_BITS(reals(missing.slot(e, 0)), sparse(elsmoor_inputs, {}));
    // 8 + 2 * e picks inputs 8, 10 and 12, which are v1, v2 and v3: each current sits directly
    // before its voltage.
    EXPECT_SAME_BITS(missing.constants(e), sparse(elsmoor_inputs, {{8 + 2 * e, 1.0}}));
  }
}

// The zero pattern, partials and flag of the linear form, whatever the
// parameters and inputs.
TEST(LinearForm, PatternPartialsAndFlagAreZeroWithTheirSizes) {
  struct form {
    std::string component;
    // The size is the number of inputs times the number of differential inputs: 17 x 1 = 17 and 17
    // x 3 = 51 for Dorvik, 13 x 3 = 39 for Elsmoor.
    std::vector<int> pattern_sizes;  // n x d per equation
  };
  for (const auto& [name, sizes] : {form{"Dorvik", {17, 17, 51, 17, 17, 51, 51}}, form{"Elsmoor", {39, 39, 39}}}) {
    probe p(name, {{"L1", 1.5}, {"L2", -2}, {"L3", 4}, {"k12", 0.7}, {"k23", -0.2}});
    // With every input nonzero, time included, a partial that depended on an input would not pass
    // as zero by accident.
    for (auto& x : p.inputs) x = 1.25;
    for (std::size_t e = 0; e < sizes.size(); ++e) {
      const int e_ = static_cast<int>(e);
      EXPECT_EQ(integers(p.slot(e_, 1)), std::vector<int>(sizes[e], 0)) << name << " equation " << e;
      EXPECT_SAME_BITS(reals(p.slot(e_, 2)), std::vector<double>(sizes[e], 0.0));
      EXPECT_EQ(integers(p.slot(e_, 6)), std::vector<int>{0}) << name << " equation " << e;
    }
  }
}

// --------------------------------------------------------------- Fennick
enum { fennick_inputs = 6, residual = 3, residual_flag = 4, residual_pattern = 7, residual_partials = 8 };

TEST(Fennick, SwitchStateFollowsTheModeFlagsForEveryOpModeClass) {
  // vT is held at a value that, on its own, would open the switch in every
  // sense: the state must come from the flags passed in.
  for (double op_mode : {1.0, 0.0, 2.0, -1.0, 0.5, nan}) {
    probe p("Fennick", {{"Op_mode", op_mode}, {"R_closed", 2}, {"G_open", 4}, {"Threshold", 0.5}});
    p.inputs = {0.0, 0.5, 0.0, 0.0, 3.0, 5.0};  // time, vT, p.v, n.v, i, v
    for (const std::vector<std::int32_t>& flags : {std::vector<std::int32_t>{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
      p.modes = flags;
      // Only an Op_mode of exactly 1.0 listens to the second flag. Every other value, NaN included
      // since it equals nothing, listens to the first.
      const bool closed = op_mode == 1.0 ? flags[1] != 0 : flags[0] != 0;
      const auto context = ::testing::Message() << "Op_mode " << op_mode << " flags " << flags[0] << flags[1];
      // With i = 3 and v = 5 the closed switch gives 5 - 3 x 2 = -1 and the open one 5 - 3 / 4 =
      // 4.25, so a wrong choice of state cannot go unnoticed.
      EXPECT_EQ(reals(p.slot(0, residual))[0], closed ? 5.0 - 3.0 * 2.0 : 5.0 - 3.0 / 4.0) << context;
      EXPECT_SAME_BITS(reals(p.slot(0, residual_partials)),
                       sparse(fennick_inputs, {{4, closed ? -2.0 : -0.25}, {5, 1.0}}));
    }
  }
}

TEST(Fennick, ModeFlagsAndSwitchingFunctionFromTheControlVoltage) {
  struct control_case {
    double threshold, vt;
    std::vector<int> flags;
    double s;
  };
  // The switching function is Threshold - vT: 0.5 - 1.5 = -1.0. The first flag is set when vT is
  // below the threshold and the second when it is above; equality or a NaN on either side sets
  // neither.
  const control_case cases[] = {
      {0.5, 0.0, {1, 0}, 0.5},  {0.5, 1.5, {0, 1}, -1.0}, {0.5, 0.5, {0, 0}, 0.0},
      {0.5, nan, {0, 0}, nan},  {nan, 0.5, {0, 0}, nan},
  };
  for (const auto& c : cases) {
    probe p("Fennick", {{"Threshold", c.threshold}, {"Op_mode", 1}});
    p.inputs[1] = c.vt;
    const auto context = ::testing::Message() << "Threshold " << c.threshold << " vT " << c.vt;
    EXPECT_EQ(integers(p.group_slot(1)), c.flags) << context;
    const double s = reals(p.group_slot(0))[0];
    // NaN is unequal to itself, so an expected NaN needs its own check.
    if (std::isnan(c.s))
      EXPECT_TRUE(std::isnan(s)) << context;
    else
      EXPECT_EQ(s, c.s) << context;
  }
}

TEST(Fennick, ZeroResistanceAndZeroConductance) {
  probe closed("Fennick", {{"Op_mode", 1}, {"R_closed", 0.0}});
  closed.inputs = {0, 0, 0, 0, 3.0, 5.0};
  closed.modes = {0, 1};
  EXPECT_EQ(reals(closed.slot(0, residual))[0], 5.0);
  // The partial by i is the negated R_closed, hence -0.0 and not 0.0.
  EXPECT_SAME_BITS(reals(closed.slot(0, residual_partials)), sparse(fennick_inputs, {{4, -0.0}, {5, 1.0}}));

  probe open("Fennick", {{"G_open", 0.0}});
  open.inputs = {0, 0, 0, 0, 3.0, 5.0};
  // Op_mode is missing and reads 0.0, so the first flag decides and the switch is open. A zero
  // conductance is replaced by 1e-16 as the divisor, which gives a residual near -3e16.
  EXPECT_EQ(reals(open.slot(0, residual))[0], 5.0 - 3.0 / 1e-16);
  EXPECT_SAME_BITS(reals(open.slot(0, residual_partials)), sparse(fennick_inputs, {{4, -0.0}, {5, 1.0}}));
}

TEST(Fennick, OpenPartialIsTheUnsimplifiedQuotientRule) {
  const probe quarter("Fennick", {{"G_open", 4.0}});
  EXPECT_EQ(reals(quarter.slot(0, residual_partials))[4], -0.25);
  const probe tenth("Fennick", {{"G_open", 0.1}});
  // The partial is -(G / (G x G)). For 0.1 the rounded square makes the quotient
  // 9.999999999999998, while 1 / 0.1 would give 10; for 4 both forms give exactly 0.25.
  EXPECT_EQ(reals(tenth.slot(0, residual_partials))[4], -9.999999999999998);
  // A square that underflows to zero is replaced by 1e-16 in the divisor.
  const probe tiny("Fennick", {{"G_open", 1e-200}});
  EXPECT_EQ(reals(tiny.slot(0, residual_partials))[4], -(1e-200 / 1e-16));
}

TEST(Fennick, FlagAndPatternAreConstant) {
  for (double g : {0.0, 3.0}) {
    probe p("Fennick", {{"G_open", g}, {"Op_mode", 1}});
    p.modes = {0, 1};
    EXPECT_EQ(integers(p.slot(0, residual_flag)), std::vector<int>{1});
    // The ones mark i and v, the inputs the residual depends on. The pattern keeps its 1 for i
    // even where the partial itself is zero.
    EXPECT_EQ(integers(p.slot(0, residual_pattern)), (std::vector<int>{0, 0, 0, 0, 1, 1}));
  }
}

TEST(Fennick, EveryParameterMissingClosesBelowZero) {
  probe p("Fennick", {});
  p.inputs = {0.0, -1.0, 0.0, 0.0, 3.0, 5.0};
  // The threshold reads 0.0, so vT = -1 lies below it and sets the first flag. Op_mode reads 0.0
  // and follows that flag, which closes the switch.
  EXPECT_EQ(integers(p.group_slot(1)), (std::vector<int>{1, 0}));
  // The flags just read are passed in by hand, because the residual takes its state from p.modes.
  p.modes = {1, 0};
  // Closed with R_closed = 0.0: the residual is v.
  EXPECT_EQ(reals(p.slot(0, residual))[0], 5.0);
  EXPECT_SAME_BITS(reals(p.slot(0, residual_partials)), sparse(fennick_inputs, {{4, -0.0}, {5, 1.0}}));
}

// ---------------------------------------------------------------- Galdry
TEST(Galdry, ConstantCoefficients) {
  struct resistor_case {
    std::map<std::string, double> parameters;
    double coefficient_of_i;
  };
  for (const auto& c : {resistor_case{{{"R", 50}}, -50.0}, resistor_case{{{"R", 0.0}}, -0.0},
                        resistor_case{{{"R", -3}}, 3.0}, resistor_case{{}, -0.0}}) {
    const probe p("Galdry", c.parameters);
    // The row stands for v - R x i. Negating R gives -0.0 for a zero or missing R, where
    // subtracting it from 0.0 would give +0.0, and the comparison by bits tells the two apart.
    EXPECT_SAME_BITS(p.constants(0), (std::vector<double>{0.0, 0.0, 0.0, c.coefficient_of_i, 1.0}));
    // A resistor is fully described by its constant coefficients, so the equation has no slot
    // methods and no differential inputs.
    EXPECT_TRUE(p.equation(0).methods.empty());
    EXPECT_TRUE(p.equation(0).differential.empty());
  }
}

}  // namespace
