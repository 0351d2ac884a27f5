// Netlist forms as SPICE users write them, each against a closed form:
// subcircuits, behavioural sources (with their Jacobian against finite
// differences), F and H, the source waveforms, .ic without uic, .four and .tf.
#include "fourier.h"
#include "netlist_run.h"
#include "source_waveform.h"

#include <cmath>
#include <numbers>

namespace {
using namespace capfront::testing;

// The row of a transient table nearest to t.
double at_time(const ran& r, const std::string& name, double t) {
  const auto& table = r.result.results.at(0).table;
  std::size_t best = 0;
  for (std::size_t k = 0; k < table.rows(); ++k)
    if (std::abs(table.x[k] - t) < std::abs(table.x[best] - t)) best = k;
  return r.signal(0, name).re.at(best);
}

const source_spec& source_named(const netlist& n, const std::string& name) {
  for (const auto& e : n.elements)
    if (e.name == name) return e.source;
  throw std::runtime_error(name);
}

TEST(SpiceForms, SubcircuitInstancesTakeTheirOwnParametersAndHierarchicalNames) {
  // Each RC is driven by the ideal source alone: v = 1 - exp(-t / (r c)).
  const auto r = run_text(R"(two RCs, one nested
.subckt rc in out params: r=1k c=1u
R1 in mid {r}
Vsense mid out 0
C1 out 0 {c}
.ends
.subckt wrap a b rr=1k
Xa a b rc r={2*rr}
.ends
.subckt load p rl=1k
N1 p 0 Galdry R={rl}
.ends
V1 in 0 PWL(0 0 1n 1)
X1 in o1 rc
X2 in o2 rc r=2k c={0.5u}
X3 in o3 wrap rr=1.5k
X4 in load rl=4k
.tran 10u 3m 0 10u
.print v(o1) v(o2) v(o3) v(x1.mid) i(v.x1.vsense) i(v.x3.xa.vsense) x4.n1.i
.end
)");
  for (double t : {0.5e-3, 1e-3, 2e-3, 3e-3}) {
    SCOPED_TRACE(t);
    EXPECT_NEAR(at_time(r, "v(o1)", t), 1 - std::exp(-t / 1e-3), 2e-3);
    EXPECT_NEAR(at_time(r, "v(o2)", t), 1 - std::exp(-t / 1e-3), 2e-3);
    EXPECT_NEAR(at_time(r, "v(o3)", t), 1 - std::exp(-t / 3e-3), 2e-3);
    // The sense source carries the capacitor's current C dv/dt.
    EXPECT_NEAR(at_time(r, "i(v.x1.vsense)", t), 1e-3 * std::exp(-t / 1e-3), 3e-6);
    EXPECT_NEAR(at_time(r, "i(v.x3.xa.vsense)", t), 1.0 / 3e3 * std::exp(-t / 3e-3), 3e-6);
    EXPECT_NEAR(at_time(r, "x4.n1.i", t), 1.0 / 4e3, 1e-9);
  }
  EXPECT_EQ(r.signal(0, "v(x1.mid)").re.size(), r.signal(0, "v(o1)").re.size());
}

TEST(SpiceForms, BehaviouralSourcesFollowTheirClosedForms) {
  // A square law into 1 kOhm (the current leaves out through B1) and a tanh
  // limiter, over a DC sweep; E and G with VALUE= alike.
  const auto r = run_text(R"(behavioural
.param k=2m vmax=0.7
.func limit(x, m) {m*tanh(x/m)}
V1 in 0 0
B1 sq 0 I={k*v(in)**2}
R1 sq 0 1k
B2 lim 0 V='limit(v(in), vmax)'
E1 e 0 VALUE={v(in)*v(in) - 1}
G1 0 g value = {1m*abs(v(in))}
R2 g 0 2k
.dc V1 -2 2 0.25
.end
)");
  const auto& table = r.result.results.at(0).table;
  ASSERT_EQ(table.rows(), 17u);
  for (std::size_t row = 0; row < table.rows(); ++row) {
    const double v = table.x[row];
    SCOPED_TRACE(v);
    EXPECT_NEAR(r.signal(0, "v(sq)").re[row], -1e3 * 2e-3 * v * v, 1e-9);
    EXPECT_NEAR(r.signal(0, "v(lim)").re[row], 0.7 * std::tanh(v / 0.7), 1e-12);
    EXPECT_NEAR(r.signal(0, "v(e)").re[row], v * v - 1, 1e-12);
    EXPECT_NEAR(r.signal(0, "v(g)").re[row], 2e3 * 1e-3 * std::abs(v), 1e-9);
  }
}

// 1 V through 1 kOhm into a B current of k sqrt(v + 1): Newton's first step
// from 0 lands at v = -(k - 1) / (1 + k / 2) <= -1, where the root or its
// slope is not finite; halved back, it converges on the closed form
// v = u^2 - 1 with u^2 + k u - 2 = 0. Where the divider puts the root's
// argument at -1 for good, there is no point to find, and the message names
// the source and its value.
TEST(SpiceForms, NewtonBacksOffFromATrialPointWhereAValueIsNotFinite) {
  for (const double k : {6.0, 4.0}) {  // trial at v = -1.25 (a NaN) and at v = -1 (an infinite slope)
    SCOPED_TRACE(k);
    const auto r = run_text("back off\nV1 in 0 DC 1\nR1 in a 1k\nB1 a 0 I={" + std::to_string(k) +
                            "m*sqrt(v(a)+1)}\n.op\n.end\n");
    const double u = (-k + std::sqrt(k * k + 8)) / 2;
    EXPECT_NEAR(r.signal(0, "v(a)").re.at(0), u * u - 1, 1e-9);
  }
  // sqrt(v(a)) has no slope at the zero start: a .nodeset starts Newton's
  // method elsewhere, the message says so without one.
  const std::string root = "root\nV1 in 0 DC 4\nR1 in a 1k\nR2 a 0 1k\nB1 b 0 V=sqrt(v(a))\nR3 b 0 1k\n.op\n";
  EXPECT_NEAR(run_text(root + ".nodeset v(a)=1\n.end\n").signal(0, "v(b)").re.at(0), std::sqrt(2.0), 1e-12);
  try {
    run_text(root + ".end\n");
    ADD_FAILURE() << "an operating point from a start where a slope is infinite";
  } catch (const solver_error& e) {
    EXPECT_STREQ(e.what(), "operating point: b1: a partial of its expression is not finite (inf) at v(a) = 0, where "
                           "Newton's method starts (a .nodeset can start it elsewhere)");
  }
  try {
    run_text("no point\nV1 in 0 DC -4\nR1 in a 1k\nR2 a 0 1k\nB1 b 0 V=sqrt(v(a)+1)\nR3 b 0 1k\n.op\n.end\n");
    ADD_FAILURE() << "an operating point where there is none";
  } catch (const solver_error& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("operating point: b1: its expression is not finite (")) << message;
    EXPECT_NE(message.find(") at v(a) = -2 at a trial point of Newton's method, and still at each of 10 halvings"),
              std::string::npos)
        << message;
  }
}

TEST(SpiceForms, BehaviouralJacobianMatchesFiniteDifferences) {
  const netlist n = parse_netlist(R"(jacobian
V1 a 0 SIN(0 1 1k)
Vs a b 0
R1 b c 1k
R2 c 0 2k
B1 c 0 I={1m*v(a,c)**3 + sin(v(c))*i(vs) + exp(-v(b)/2)*time}
B2 d 0 V={pwr(v(c), 1.5) / (1 + v(a)**2) + atan2(v(c), 2)}
R3 d 0 1
.tran 1u 1m
.end
)", "test.cir");
  auto c = build(n);
  dae_system dae(*c);
  const int size = dae.size();
  Eigen::VectorXd y(size), yp = Eigen::VectorXd::Zero(size);
  for (int k = 0; k < size; ++k) y[k] = 0.3 + 0.17 * k;
  const double t = 2e-4;
  Eigen::MatrixXd J(size, size);
  ASSERT_EQ(dae.jacobian(t, y.data(), nullptr, 0.0, J), 0) << dae.error();
  Eigen::VectorXd plus(size), minus(size);
  for (int j = 0; j < size; ++j) {
    const double h = 1e-6 * std::max(1.0, std::abs(y[j]));
    Eigen::VectorXd yh = y;
    yh[j] += h;
    ASSERT_EQ(dae.residual(t, yh.data(), yp.data(), plus.data()), 0);
    yh[j] -= 2 * h;
    ASSERT_EQ(dae.residual(t, yh.data(), yp.data(), minus.data()), 0);
    for (int i = 0; i < size; ++i)
      EXPECT_NEAR(J(i, j), (plus[i] - minus[i]) / (2 * h), 1e-6 * std::max(1.0, std::abs(J(i, j))))
          << c->row_names[i] << " by " << c->unknowns[j].name;
  }
  // The pattern a sparse matrix reserves names every entry the partials go to, in their order.
  for (const auto& b : c->behavioural) {
    std::vector<std::pair<int, int>> reserved, written;
    b.pattern([&](int row, int col) { reserved.emplace_back(row, col); });
    std::string error;
    ASSERT_EQ(b.jacobian(t, y.data(), [&](int row, int col, double) { written.emplace_back(row, col); }, error), 0);
    EXPECT_EQ(reserved, written) << b.name;
  }
  // dF/dt of the expression's time, against a difference in t.
  Eigen::VectorXd Ft(size), later(size), earlier(size);
  ASSERT_EQ(dae.time_derivative(t, y.data(), Ft.data()), 0);
  ASSERT_EQ(dae.residual(t + 1e-9, y.data(), yp.data(), later.data()), 0);
  ASSERT_EQ(dae.residual(t - 1e-9, y.data(), yp.data(), earlier.data()), 0);
  for (int i = 0; i < size; ++i) {
    EXPECT_NEAR(Ft[i], (later[i] - earlier[i]) / 2e-9, 1e-4 * std::max(1.0, std::abs(Ft[i])));
  }

  // Not finite at a trial point: the recoverable failure, naming the source.
  const netlist root = parse_netlist("r\nV1 a 0 1\nR1 a 0 1\nB1 b 0 V={sqrt(v(a))}\nR2 b 0 1\n.op\n.end\n", "test.cir");
  auto rc = build(root);
  dae_system rdae(*rc);
  Eigen::VectorXd ry = Eigen::VectorXd::Zero(rdae.size()), rF(rdae.size()), rzero = ry;
  ry[rc->node("a")] = -1.0;
  EXPECT_EQ(rdae.residual(0.0, ry.data(), rzero.data(), rF.data()), 1);
  EXPECT_TRUE(rdae.error().starts_with("b1: its expression is not finite (") && rdae.error().ends_with(") at v(a) = -1"))
      << rdae.error();
}

TEST(SpiceForms, CurrentControlledSourcesScaleTheCurrentOfAVoltageSource) {
  // i(v1) = -1 mA (into its + node); F puts 10 i(v1) into out, H makes 500 i(v1).
  const auto r = run_text("fh\nV1 in 0 1\nR1 in 0 1k\nF1 0 out v1 10\nR2 out 0 1k\nH1 hout 0 v1 500\nR3 hout 0 1k\n"
                          "F2 0 f2 h1 2\nR4 f2 0 1\n.op\n.print v(out) v(hout) v(f2)\n.end\n");
  EXPECT_NEAR(r.signal(0, "v(out)").re[0], -10.0, 1e-12);
  EXPECT_NEAR(r.signal(0, "v(hout)").re[0], -0.5, 1e-12);
  EXPECT_NEAR(r.signal(0, "v(f2)").re[0], 2 * 0.5 / 1e3, 1e-15);  // H1 sources 0.5 mA into R3
}

TEST(SpiceForms, SourceWaveformsTakeSpiceDefaultsAndFollowTheirFormulas) {
  const netlist n = parse_netlist(R"(sources
V1 a 0 PULSE(0 1)
V2 b 0 PULSE(0 1 1u 0 0)
V3 c 0 EXP(1 3 1u 2u 5u 1u)
V4 d 0 SFFM(0.5 2 10k 3 1k)
V5 e 0 PWL(0 0 1u 1 2u 0) r=1u td=0.5u
V6 f 0 EXP(0 1)
V7 g 0 SIN(1 2)
.tran 0.1u 10u
.end
)", "test.cir");
  const auto source = [&](const char* name) -> const source_spec& { return source_named(n, name); };
  const double tstep = 0.1e-6, tstop = 10e-6;
  const auto exp_formula = [](double v1, double v2, double td1, double tau1, double td2, double tau2, double t) {
    double v = v1;
    if (t >= td1) v += (v2 - v1) * (1 - std::exp(-(t - td1) / tau1));
    if (t >= td2) v += (v1 - v2) * (1 - std::exp(-(t - td2) / tau2));
    return v;
  };
  const double pi = std::numbers::pi;
  for (double t : {0.0, 0.05e-6, 0.3e-6, 1.04e-6, 1.5e-6, 2.5e-6, 3.7e-6, 6e-6, 9.99e-6, tstop}) {
    SCOPED_TRACE(t);
    // PULSE(0 1): rise and fall of TSTEP, width and period TSTOP, still at
    // V2 at TSTOP, the end of its first period.
    EXPECT_NEAR(source_value(source("v1"), t), t < tstep ? t / tstep : 1.0, 1e-12);
    // A rise and fall given as 0 mean TSTEP too.
    EXPECT_NEAR(source_value(source("v2"), t), t < 1e-6 ? 0.0 : t < 1.1e-6 ? (t - 1e-6) / tstep : 1.0, 1e-9);
    EXPECT_NEAR(source_value(source("v3"), t), exp_formula(1, 3, 1e-6, 2e-6, 5e-6, 1e-6, t), 1e-12);
    EXPECT_NEAR(source_value(source("v4"), t), 0.5 + 2 * std::sin(2 * pi * 10e3 * t + 3 * std::sin(2 * pi * 1e3 * t)), 1e-12);
    // EXP(0 1): td1 0, tau1 TSTEP, td2 td1 + TSTEP, tau2 TSTEP.
    EXPECT_NEAR(source_value(source("v6"), t), exp_formula(0, 1, 0, tstep, tstep, tstep, t), 1e-12);
    // SIN(1 2): frequency 1 / TSTOP.
    EXPECT_NEAR(source_value(source("v7"), t), 1 + 2 * std::sin(2 * pi * t / tstop), 1e-12);
  }
  // PWL delayed by 0.5u, then repeating its part from 1u to 2u (a fall from 1 to 0).
  const struct {
    double t, v;
  } pwl[] = {{0.2e-6, 0.0}, {1.0e-6, 0.5}, {1.5e-6, 1.0}, {2.0e-6, 0.5}, {2.75e-6, 0.75}, {3.25e-6, 0.25}, {4.6e-6, 0.9}};
  for (const auto& p : pwl) {
    EXPECT_NEAR(source_value(source("v5"), p.t), p.v, 1e-9) << p.t;
  }
  // Every corner is a stop time: EXP's two delays, each repetition of the PWL.
  EXPECT_EQ(source_breakpoints(source("v3"), 0, tstop), (std::vector<double>{1e-6, 5e-6}));
  const auto corners = source_breakpoints(source("v5"), 0, 5e-6);
  for (double corner : {0.5e-6, 1.5e-6, 2.5e-6, 3.5e-6, 4.5e-6}) {
    EXPECT_TRUE(std::any_of(corners.begin(), corners.end(), [&](double c) { return std::abs(c - corner) < 1e-15; }))
        << corner;
  }
  // A source without DC value starts from its delayed waveform's value.
  EXPECT_EQ(source("v3").dc, 1.0);
}

// PULSE's eighth value counts the pulses (0: no end), SFFM's sixth and
// seventh are the carrier's and the signal's phases in degrees.
TEST(SpiceForms, PulseCountAndFrequencyModulationPhasesFollowTheirFormulas) {
  const netlist n = parse_netlist(R"(counted
V1 a 0 PULSE(0 1 1u 0.1u 0.1u 0.3u 1u 3)
V2 b 0 PULSE(0 1 1u 0.1u 0.1u 0.3u 1u 0)
V3 c 0 SFFM(0.5 2 10k 3 1k 30 45)
V4 d 0 SFFM(0.5 2 10k 3 1k 30)
V5 e 0 PULSE(0 1 0 0.1u 0.1u 1u 1u)
V6 f 0 PULSE(0 1 0 0.1u 0.1u 1u 1u 1)
.tran 0.1u 10u
.end
)", "test.cir");
  const auto source = [&](const char* name) -> const source_spec& { return source_named(n, name); };
  // One period of the trapezium from 1u: up over 0.1u, held 0.3u, down over 0.1u.
  const auto trapezium = [](double tau) {
    return tau < 0.1e-6 ? tau / 0.1e-6 : tau < 0.4e-6 ? 1.0 : tau < 0.5e-6 ? 1.0 - (tau - 0.4e-6) / 0.1e-6 : 0.0;
  };
  const double pi = std::numbers::pi, degree = pi / 180;
  const auto fm = [&](double phasec, double phases, double t) {
    return 0.5 + 2 * std::sin(2 * pi * 10e3 * t + 3 * std::sin(2 * pi * 1e3 * t + phases * degree) + phasec * degree);
  };
  for (double t : {0.5e-6, 1.05e-6, 1.25e-6, 2.45e-6, 3.2e-6, 3.9e-6, 4.05e-6, 4.25e-6, 5.2e-6, 9.3e-6}) {
    SCOPED_TRACE(t);
    const double tau = std::fmod(t - 1e-6, 1e-6), unlimited = t < 1e-6 ? 0.0 : trapezium(tau);
    EXPECT_NEAR(source_value(source("v1"), t), t < 4e-6 ? unlimited : 0.0, 1e-9);
    EXPECT_NEAR(source_value(source("v2"), t), unlimited, 1e-9);
    EXPECT_NEAR(source_value(source("v3"), t), fm(30, 45, t), 1e-12);
    EXPECT_NEAR(source_value(source("v4"), t), fm(30, 0, t), 1e-12);
  }
  // A pulse still high at its period's end: the first period keeps its end,
  // each later one begins at its own start (as ngspice has it); a single
  // pulse ends with its period.
  const struct {
    const char* source;
    double t, v;
  } ends[] = {{"v5", 1e-6, 1.0}, {"v5", 2e-6, 0.0}, {"v5", 2.05e-6, 0.5}, {"v5", 3e-6, 0.0},
              {"v6", 1e-6, 1.0}, {"v6", 1.05e-6, 0.0}, {"v6", 2e-6, 0.0}};
  for (const auto& e : ends) EXPECT_NEAR(source_value(source(e.source), e.t), e.v, 1e-9) << e.source << " at " << e.t;
  // The corners of the three pulses are stop times; none come after them.
  std::vector<double> corners;
  for (double start : {1e-6, 2e-6, 3e-6})
    for (double offset : {0.0, 0.1e-6, 0.4e-6, 0.5e-6}) corners.push_back(start + offset);
  const auto stops = source_breakpoints(source("v1"), 0, 10e-6);
  ASSERT_EQ(stops.size(), corners.size());
  for (std::size_t k = 0; k < corners.size(); ++k) EXPECT_NEAR(stops[k], corners[k], 1e-18) << k;
  EXPECT_EQ(source_breakpoints(source("v2"), 0, 10e-6).size(), 9 * 4u);
  // Without a DC value an SFFM source starts where its phases put it.
  EXPECT_NEAR(source("v3").dc, fm(30, 45, 0), 1e-15);
}

TEST(SpiceForms, InitialConditionWithoutUicHoldsTheNodeThroughTheOperatingPoint) {
  // On either linear solver (the circuits are small enough for dense LU by default).
  for (const std::string solver : {"", ".options solver=dense\n", ".options solver=klu\n"}) {
    SCOPED_TRACE(solver);
    // The operating point holds out at 2 V; released at t = 0 it decays to the
    // source's 1 V with tau = 1 ms. Without the hold it would sit at 1 V.
    const auto r = run_text("ic\nV1 in 0 1\nR1 in out 1k\nC1 out 0 1u\n.ic v(out)=2\n.tran 10u 5m 0 10u\n.print v(out)\n" +
                            solver + ".end\n");
    for (double t : {0.0, 0.5e-3, 1e-3, 2e-3, 4e-3}) {
      EXPECT_NEAR(at_time(r, "v(out)", t), 1 + std::exp(-t / 1e-3), 2e-3) << t;
    }
    // v = tanh(10 v) has three solutions: Newton from zero stays at 0, a
    // .nodeset near 1 (or -1) leads it to the one there.
    const std::string bistable = "ns\nB1 out 0 V={tanh(10*v(out))}\nR1 out 0 1k\n.op\n" + solver;
    EXPECT_NEAR(run_text(bistable + ".end\n").signal(0, "v(out)").re[0], 0.0, 1e-12);
    EXPECT_NEAR(run_text(bistable + ".nodeset v(out)=0.8\n.end\n").signal(0, "v(out)").re[0],
                std::tanh(10 * std::tanh(10.0)), 1e-9);
    EXPECT_NEAR(run_text(bistable + ".nodeset v(out)=-0.8\n.end\n").signal(0, "v(out)").re[0],
                -std::tanh(10 * std::tanh(10.0)), 1e-9);
  }
}

// Under uic a transient starts from the values given, so a node held only by
// capacitors needs no DC path: a capacitive divider on a step splits it in
// the ratio of the capacitances, on the ramp too. Any analysis that solves
// the DC point still refuses the node.
TEST(SpiceForms, CapacitorOnlyNodeNeedsNoDcPathUnderUic) {
  const std::string divider = "cdiv\nV1 in 0 PULSE(0 3 10u 1u 1u 1 2)\nC1 in mid 1n\nC2 mid 0 2n\n";
  const auto r = run_text(divider + ".tran 0.25u 20u uic\n.print v(in) v(mid)\n.end\n");
  const auto &in = r.signal(0, "v(in)").re, &mid = r.signal(0, "v(mid)").re;
  ASSERT_EQ(in.size(), 81u);
  EXPECT_NEAR(in.back(), 3.0, 1e-12);
  for (std::size_t k = 0; k < in.size(); ++k) EXPECT_NEAR(mid[k], in[k] / 3.0, 1e-12) << "row " << k;
  for (const char* other : {".tran 0.25u 20u\n", ".tran 0.25u 20u uic\n.op\n"}) {
    try {
      run_text(divider + other + ".end\n");
      ADD_FAILURE() << "accepted: " << other;
    } catch (const elaboration_error& e) {
      EXPECT_NE(std::string(e.what()).find("test.cir:3: node mid has no DC path to ground"), std::string::npos) << e.what();
    }
  }
}

TEST(SpiceForms, BehaviouralAndCurrentControlledSourcesSolveAlikeOnKluAndDenseLu) {
  // Nonlinear B, E and G sources (one reading time, one a branch current),
  // F and H, a held .ic and a .nodeset, through every analysis: the two
  // linear solvers see one Jacobian pattern, so they agree to rounding in
  // the static analyses and to far below the integration's tolerance in
  // the transient.
  const std::string deck = R"(sparse and dense
V1 in 0 DC 0.5 SIN(0.5 1 1k) AC 1
R1 in a 1k
B1 a 0 I={1m*v(a)**3 + 0.2m*sin(v(in))}
B2 b 0 V={0.5*v(a)*v(a) + 100*time}
R2 b c 1k
C1 c 0 1u
E1 d 0 VALUE={tanh(2*v(c))}
Vs d e 0
R3 e 0 2k
G1 0 g VALUE={1m*v(e)*i(vs)*1k}
R6 g 0 1k
F1 0 f vs 3
R4 f 0 1k
H1 h 0 vs 100
R5 h 0 1k
.ic v(c)=0.3
.nodeset v(a)=0.1
.op
.tf v(h) V1
.ac dec 5 10 100k
.tran 10u 3m
.print v(a) v(b) v(c) v(e) v(f) v(g) v(h) i(vs)
.print ac vr(h) vi(h) vr(g) vi(g)
)";
  const auto dense = run_text(deck + ".options solver=dense\n.end\n");
  const auto klu = run_text(deck + ".options solver=klu\n.end\n");
  EXPECT_FALSE(dae_system(*dense.c).sparse());
  EXPECT_TRUE(dae_system(*klu.c).sparse());
  ASSERT_EQ(dense.result.results.size(), 4u);
  ASSERT_EQ(klu.result.results.size(), 4u);
  for (std::size_t a = 0; a < dense.result.results.size(); ++a) {
    const auto &d = dense.result.results[a].table, &k = klu.result.results[a].table;
    SCOPED_TRACE(dense.result.results[a].kind);
    ASSERT_EQ(d.rows(), k.rows());
    ASSERT_GT(d.rows(), 0u);
    const bool transient = dense.result.results[a].kind == "tran";
    for (std::size_t j = 0; j < d.signals.size(); ++j) {
      SCOPED_TRACE(d.signals[j].name);
      double peak = 0;
      for (std::size_t row = 0; row < d.rows(); ++row) peak = std::max(peak, std::abs(d.signals[j].re[row]));
      for (std::size_t row = 0; row < d.rows(); ++row) {
        EXPECT_NEAR(k.signals[j].re[row], d.signals[j].re[row], (transient ? 1e-7 : 1e-12) * std::max(peak, 1e-3))
            << "row " << row;
        if (!d.signals[j].im.empty()) {
          EXPECT_NEAR(k.signals[j].im[row], d.signals[j].im[row], 1e-12 * std::max(peak, 1e-3)) << "row " << row;
        }
      }
    }
  }
  for (const auto* r : {&dense, &klu}) {
    // The operating point is the sources' equations, each in its sign.
    const auto v = [&](const char* name) { return r->signal(0, name).re.at(0); };
    const double va = v("v(a)"), ivs = v("i(vs)");
    EXPECT_NEAR((0.5 - va) / 1e3, 1e-3 * va * va * va + 0.2e-3 * std::sin(0.5), 1e-15);
    EXPECT_NEAR(v("v(c)"), 0.5 * va * va, 1e-12);
    EXPECT_NEAR(v("v(e)"), std::tanh(2 * v("v(c)")), 1e-12);
    EXPECT_NEAR(ivs, v("v(e)") / 2e3, 1e-15);
    EXPECT_NEAR(v("v(g)"), 1e3 * 1e-3 * v("v(e)") * ivs * 1e3, 1e-12);
    EXPECT_NEAR(v("v(f)"), 3 * ivs * 1e3, 1e-12);
    EXPECT_NEAR(v("v(h)"), 100 * ivs, 1e-12);
    // The hold reached the transient's start: v(c) leaves 0.3 V, not its operating point.
    EXPECT_NEAR(r->signal(3, "v(c)").re.at(0), 0.3, 1e-9);
  }
}

TEST(SpiceForms, FourierOfAClippedSineIsItsSeries) {
  // A sine of amplitude A clipped at +-c = A sin(alpha): odd harmonics only,
  //   b1 = 4/pi (A (alpha/2 - sin(2 alpha)/4) + c cos(alpha)),
  //   bn = 4/pi (A/2 (sin((n-1) alpha)/(n-1) - sin((n+1) alpha)/(n+1)) + c cos(n alpha)/n).
  const double A = 2, c = 1, alpha = std::asin(c / A), pi = std::numbers::pi;
  const auto r = run_text("clip\nV1 in 0 SIN(0 2 1k)\nB1 out 0 V={max(-1, min(1, v(in)))}\nR1 out 0 1k\n"
                          ".tran 0.5u 3m 0 0.5u\n.four 1k 8 v(out)\n.end\n");
  const auto results = capfront::circuit::fourier_cards(r.n, r.result);
  ASSERT_EQ(results.size(), 1u);
  const auto& h = results[0].harmonics;
  ASSERT_EQ(h.size(), 8u);
  std::vector<double> b(8, 0.0);
  b[1] = 4 / pi * (A * (alpha / 2 - std::sin(2 * alpha) / 4) + c * std::cos(alpha));
  for (int k = 3; k < 8; k += 2)
    b[k] = 4 / pi * (A / 2 * (std::sin((k - 1) * alpha) / (k - 1) - std::sin((k + 1) * alpha) / (k + 1)) +
                     c * std::cos(k * alpha) / k);
  double distortion = 0;
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(h[k].magnitude, std::abs(b[k]), 2e-4);
    if (k >= 2) distortion += b[k] * b[k];
    if (k % 2 == 1 && std::abs(b[k]) > 1e-3) {  // a sine term: phase 0, or 180 when negative
      EXPECT_NEAR(std::abs(std::remainder(h[k].phase_deg - (b[k] > 0 ? 0.0 : 180.0), 360.0)), 0.0, 0.05);
    }
  }
  EXPECT_NEAR(h[0].magnitude, 0.0, 1e-6);
  EXPECT_NEAR(results[0].thd_percent, 100 * std::sqrt(distortion) / b[1], 0.02);
  EXPECT_NEAR(h[3].normalised_magnitude, std::abs(b[3]) / b[1], 2e-4);
}

TEST(SpiceForms, TransferFunctionOfADividerIntoAnAmplifier) {
  // v(a) = 3/4 v(in); E gives 10 v(a) behind 100 Ohm into 900 Ohm:
  // gain 0.75 * 10 * 0.9, input resistance 4 kOhm, output resistance 100 || 900.
  const auto r = run_text("tf\nV1 in 0 1\nR1 in a 1k\nR2 a 0 3k\nE1 o 0 a 0 10\nRo o out 100\nRl out 0 900\n"
                          ".tf v(out) V1\n.end\n");
  EXPECT_NEAR(r.signal(0, "transfer_function").re[0], 6.75, 1e-12);
  EXPECT_NEAR(r.signal(0, "v1#input_impedance").re[0], 4000, 1e-9);
  EXPECT_NEAR(r.signal(0, "output_impedance_at_v(out)").re[0], 90, 1e-10);
  // From a current source: the gain is a transresistance, the input resistance what it drives.
  const auto i = run_text("tfi\nI1 0 a 1m\nR2 a 0 3k\nE1 out 0 a 0 2\n.tf v(out) i1\n.end\n");
  EXPECT_NEAR(i.signal(0, "transfer_function").re[0], 6000, 1e-9);
  EXPECT_NEAR(i.signal(0, "i1#input_impedance").re[0], 3000, 1e-9);
  EXPECT_NEAR(i.signal(0, "output_impedance_at_v(out)").re[0], 0, 1e-12);
}

TEST(SpiceForms, ComponentParameterUnitsAreConvertedOrRefused) {
  const struct {
    const char* line;
    const char* parameter;
    double value;           // in the parameter's own unit
    const char* message;    // or the refusal
  } cases[] = {
      {"N1 a 0 b 0 c 0 Elsmoor L1=1", "L1", 1.0, nullptr},
      {"N1 a 0 b 0 c 0 Elsmoor L1=1mH", "L1", 1.0, nullptr},
      {"N1 a 0 b 0 c 0 Elsmoor L1=2.2uH", "L1", 0.0022, nullptr},
      {"N1 a 0 b 0 c 0 Elsmoor L1=1H", "L1", 1000.0, nullptr},
      {"N1 a 0 b 0 c 0 Elsmoor L1={2*0.5}", "L1", 1.0, nullptr},
      {"N1 a 0 b 0 c 0 Dorvik C3=100pF", "C3", 100.0, nullptr},
      {"N1 a 0 b 0 c 0 Dorvik C1=0.1uF", "C1", 100.0, nullptr},
      {"N1 a 0 b 0 c 0 Dorvik R1=4.7kohm", "R1", 4700.0, nullptr},
      {"N1 a 0 b 0 c 0 Dorvik R1=4.7k", "R1", 4700.0, nullptr},
      {"N1 a 0 Galdry R=1meg", "R", 1e6, nullptr},
      {"N1 a 0 Galdry R=2.5Ohms", "R", 2.5, nullptr},
      {"N1 a 0 b 0 Fennick G_open=1n", "G_open", 1e-9, nullptr},
      {"N1 a 0 b 0 c 0 Elsmoor L1=1m", "L1", 0, "test.cir:3: n1: 'L1' is in mH: write 1m as 1mH, or 1 for 1 mH"},
      {"N1 a 0 b 0 c 0 Dorvik C3=1F", "C3", 0, "test.cir:3: n1: 'C3' is in pF: write 1F as 1FF, or 1 for 1 pF"},
      {"N1 a 0 b 0 c 0 Dorvik C3=1nH", "C3", 0, "test.cir:3: n1: 'C3' is in pF: '1nH' is not in a unit of it"},
      {"N1 a 0 b 0 c 0 Elsmoor k12=1.5", "k12", 0, "test.cir:3: n1: 'k12' = 1.5 is outside its range -1 to 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    const netlist n = parse_netlist(std::string("units\nV1 a 0 1\n") + k.line + "\nR9 b 0 1\nR8 c 0 1\n.op\n.end\n", "test.cir");
    try {
      const auto c = build(n);
      ASSERT_EQ(k.message, nullptr) << "accepted";
      const auto& instance = *c->components.at(0).instance;
      const auto& names = instance.parameter_names();
      const auto slot = std::find(names.begin(), names.end(), k.parameter) - names.begin();
      EXPECT_DOUBLE_EQ(instance.record()[slot], k.value);
    } catch (const elaboration_error& e) {
      ASSERT_NE(k.message, nullptr) << e.what();
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

}  // namespace
