#include "measurements.h"
#include "plain_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <numbers>
#include <span>

using namespace capfront::analysis;
using capfront::analysis::testing::plain_numbers;
using capfront::output::signal_table;

namespace {

constexpr double pi = std::numbers::pi;

// One real signal "v(out)" sampled from f at x = x0, x0 + dx, ... (count rows).
signal_table sampled(const std::function<double(double)>& f, double x0, double dx, int count) {
  signal_table table;
  table.signals = {{"v(out)", false, {}, {}}};
  for (int k = 0; k < count; ++k) {
    double x = x0 + k * dx;
    std::complex<double> row[] = {f(x)};
    table.add_row(x, row);
  }
  return table;
}

signal_table rows(std::vector<double> x, std::vector<double> y) {
  signal_table table;
  table.signals = {{"v(out)", false, std::move(y), {}}};
  table.x = std::move(x);
  return table;
}

measurement_spec card(std::string_view text) {
  auto spec = parse_measurement(text, plain_numbers);
  EXPECT_TRUE(spec) << text << ": " << spec.error;
  return spec ? *spec.value : measurement_spec{};
}

// The one value of a measurement that must succeed.
double value(std::string_view text, const signal_table& table) {
  auto result = measure(card(text), table);
  EXPECT_TRUE(result.ok()) << text << ": " << result.failure;
  return result.ok() ? result.values.at(0) : std::nan("");
}

}  // namespace

// v = 1 - exp(-t/tau) every 10 us: it reaches 1 - 1/e at t = tau. Linear
// interpolation between rows is off by at most dt^2 / (8 tau) in time.
TEST(Measurements, RcStepReachesSixtyThreePercentAtTau) {
  const double tau = 1e-3, dt = 1e-5;
  auto table = sampled([&](double t) { return 1.0 - std::exp(-t / tau); }, 0.0, dt, 501);
  EXPECT_NEAR(value(".meas tran tau WHEN v(out)=0.6321205588285577", table), tau, dt * dt / (8 * tau));
  EXPECT_NEAR(value(".meas tran v_tau FIND v(out) AT=1e-3", table), 1.0 - std::exp(-1.0), 1e-15);
  // Between rows: off by at most dt^2/8 times the curvature 1/tau^2.
  EXPECT_NEAR(value(".meas tran v_half FIND v(out) AT=0.505e-3", table), 1.0 - std::exp(-0.505), dt * dt / 8 / (tau * tau));
  EXPECT_NEAR(value(".meas tran v_at FIND v(out) WHEN v(out)=0.5", table), 0.5, 1e-15);
}

// 2 sin(2 pi 50 t) + 0.5 over three whole periods, 400 rows a period: the
// trapezoidal rule is exact for these over whole periods.
TEST(Measurements, SineStatisticsOverWholePeriods) {
  const double f = 50.0, a = 2.0, c = 0.5, dt = 1.0 / (400 * f);
  auto table = sampled([&](double t) { return a * std::sin(2 * pi * f * t) + c; }, 0.0, dt, 3 * 400 + 1);
  struct Case {
    const char* text;
    double expected;
  };
  for (auto [text, expected] : {Case{"tran pp PP v(out)", 2 * a}, Case{"tran hi MAX v(out) FROM=0 TO=0.06", c + a},
                                Case{"tran lo MIN v(out)", c - a}, Case{"tran mean AVG v(out) FROM=0.02 TO=0.06", c},
                                Case{"tran rms RMS v(out)", std::sqrt(c * c + a * a / 2)},
                                Case{"tran rms1 RMS v(out) FROM=0.02 TO=0.04", std::sqrt(c * c + a * a / 2)}}) {
    SCOPED_TRACE(text);
    EXPECT_NEAR(value(text, table), expected, 1e-12);
  }
}

// Window ends fall between rows: they are interpolated, so the average of a
// ramp over any window is the value at its middle, to rounding.
TEST(Measurements, WindowEndsAreInterpolated) {
  auto ramp = sampled([](double x) { return 3.0 * x - 1.0; }, 0.0, 0.1, 11);
  EXPECT_NEAR(value("tran m AVG v(out) FROM=0.23 TO=0.71", ramp), 3.0 * 0.47 - 1.0, 1e-14);
  EXPECT_NEAR(value("tran m MAX v(out) FROM=0.23 TO=0.71", ramp), 3.0 * 0.71 - 1.0, 1e-14);
  EXPECT_NEAR(value("tran m MIN v(out) FROM=0.23 TO=0.71", ramp), 3.0 * 0.23 - 1.0, 1e-14);
  // RMS of a ramp 0..1 is 1/sqrt(3); the trapezoid over 1000 rows is off by about h^2/12.
  auto unit = sampled([](double x) { return x; }, 0.0, 1e-3, 1001);
  EXPECT_NEAR(value("tran r RMS v(out)", unit), 1.0 / std::sqrt(3.0), 1e-6);
}

// The least-squares fit recovers a sine with an offset from a window that is
// no whole number of periods: its phase that of M sin(2 pi f t + phase), the
// reference of .four.
TEST(Measurements, PhasorFitOfAKnownSine) {
  const double f = 1e4;
  struct Case {
    double magnitude, phase_deg;
  };
  for (const Case& c : {Case{3.0, 40.0}, Case{0.25, -120.0}, Case{1e-3, 179.0}}) {
    const double m = c.magnitude, ph = c.phase_deg;  // clang 14 does not capture a structured binding
    SCOPED_TRACE(ph);
    auto table = sampled([&](double t) { return m * std::sin(2 * pi * f * t + ph * pi / 180) + 0.7; }, 0.0, 1e-6, 1000);
    auto result = measure(card("tran z PHASOR v(out) FREQ=1e4 FROM=1.3e-4 TO=8.55e-4"), table);
    ASSERT_TRUE(result.ok()) << result.failure;
    EXPECT_NEAR(result.values[0], m, 1e-12 * m + 1e-14);
    EXPECT_NEAR(result.values[1], ph, 1e-8);
  }
}

// sin(2 pi t) for 2.5 s crosses 0.5 rising at 1/12, 13/12, 25/12 s and
// falling at 5/12, 17/12, 29/12 s.
TEST(Measurements, WhenCountsRisesFallsAndCrossings) {
  auto table = sampled([](double t) { return std::sin(2 * pi * t); }, 0.0, 1e-4, 25001);
  struct Case {
    const char* counting;
    double expected;
  };
  for (auto [counting, expected] :
       {Case{"", 1.0 / 12}, Case{"RISE=1", 1.0 / 12}, Case{"rise=2", 13.0 / 12}, Case{"RISE=LAST", 25.0 / 12},
        Case{"FALL=1", 5.0 / 12}, Case{"FALL=2", 17.0 / 12}, Case{"CROSS=2", 5.0 / 12}, Case{"CROSS=3", 13.0 / 12},
        Case{"CROSS=LAST", 29.0 / 12}, Case{"FALL=LAST", 29.0 / 12}}) {
    SCOPED_TRACE(counting);
    EXPECT_NEAR(value(std::string("tran t WHEN v(out) = 0.5 ") + counting, table), expected, 1e-8);
  }
}

// A signal that touches the level and turns back has not crossed it; one that
// rests on it crosses where it arrived. An event time holds two rows: FIND AT
// takes the later one, a window ending there holds both.
TEST(Measurements, TouchesPlateausAndEventRows) {
  auto touch = rows({0, 1, 2, 3, 4}, {0, 1, 0, 2, 2});
  EXPECT_EQ(value("tran t WHEN v(out)=1", touch), 2.5);
  auto plateau = rows({0, 1, 2, 3, 4}, {0, 1, 1, 1, 2});
  EXPECT_EQ(value("tran t WHEN v(out)=1", plateau), 1.0);
  EXPECT_FALSE(measure(card("tran t WHEN v(out)=1 FALL=1"), plateau).ok());

  auto event = rows({0, 1, 1, 2}, {0, 0, 5, 5});
  EXPECT_EQ(value("tran v FIND v(out) AT=1", event), 5.0);
  EXPECT_EQ(value("tran v FIND v(out) AT=0.5", event), 0.0);
  EXPECT_EQ(value("tran v MAX v(out) TO=1", event), 5.0);
  EXPECT_EQ(value("tran v AVG v(out)", event), 2.5);
  EXPECT_EQ(value("tran t WHEN v(out)=2", event), 1.0);

  // A DC sweep may run downwards; x is still a value, FROM below TO.
  auto down = sampled([](double x) { return 2 * x; }, 5.0, -0.5, 11);
  EXPECT_EQ(value("dc v FIND v(out) AT=2.25", down), 4.5);
  EXPECT_NEAR(value("dc m AVG v(out) FROM=1 TO=3", down), 4.0, 1e-15);
  EXPECT_EQ(value("dc s WHEN v(out)=3 FALL=1", down), 1.5);

  auto op = rows({0}, {1.25});
  EXPECT_EQ(value("op vout FIND v(out)", op), 1.25);
}

TEST(Measurements, FailuresSayWhy) {
  auto sine = sampled([](double t) { return std::sin(2 * pi * t); }, 0.0, 1e-2, 201);
  signal_table complex_table = sine;
  complex_table.signals.push_back({"vm(in)", true, sine.signals[0].re, sine.signals[0].re});
  auto bent = rows({0, 1, 0.5}, {0, 1, 2});
  auto upward = rows({0, 1, 2}, {0, 1, 2});
  auto holed = rows({0, 1, 2}, {0, std::nan(""), 2});
  struct Case {
    const char* text;
    const signal_table* table;
    const char* reason;
  };
  for (auto [text, table, reason] : {
           Case{"tran t WHEN v(out)=1.5", &sine, "v(out) never crosses 1.5"},
           Case{"tran t WHEN v(out)=0.5 RISE=4", &sine, "v(out) rises through 0.5 only 2 times, not 4"},
           Case{"tran t WHEN v(out)=0.5 FALL=LAST", &upward, "v(out) never falls through 0.5"},
           Case{"tran t FIND v(out) AT=3", &sine, "time = 3 is outside the run (0 to 2)"},
           Case{"tran t AVG v(out) FROM=1 TO=2.5", &sine, "the window 1 to 2.5 is outside the run (0 to 2)"},
           Case{"tran t AVG v(out) FROM=1 TO=1", &sine, "the window at time = 1 has no width to average over"},
           Case{"tran t FIND v(in) AT=1", &sine, "no signal 'v(in)' in the run"},
           Case{"tran t FIND vm(in) AT=1", &complex_table, "'vm(in)' is complex"},
           Case{"tran t FIND v(out)", &sine, "FIND without AT or WHEN wants a one-row run"},
           Case{"tran t FIND v(out) WHEN v(out)=7", &sine, "v(out) never crosses 7"},
           Case{"tran t MAX v(out)", &bent, "time neither only rises nor only falls"},
           Case{"tran t MAX v(out)", &holed, "'v(out)' is not finite at time = 1"},
           Case{"tran z PHASOR v(out) FREQ=1 FROM=0.5 TO=0.51", &sine, "2 rows from 0.5 to 0.51 cannot tell"},
       }) {
    SCOPED_TRACE(text);
    auto result = measure(card(text), *table);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.failure.find(reason), std::string::npos) << result.failure;
  }
}

TEST(Measurements, ParsesCardsInAnyCase) {
  auto spec = card(".MEAS TRAN Rise_Time WHEN V(Out) = 0.5 fall = 2");
  EXPECT_EQ(spec.name, "Rise_Time");
  EXPECT_EQ(spec.analysis, analysis_kind::tran);
  EXPECT_EQ(spec.kind, measure_kind::when);
  ASSERT_TRUE(spec.when);
  EXPECT_EQ(spec.when->signal, "v(out)");
  EXPECT_EQ(spec.when->level, 0.5);
  EXPECT_EQ(spec.when->kind, crossing_kind::fall);
  EXPECT_EQ(spec.when->count, 2);

  spec = card(".measure ac gain FIND vdb(a, b) AT=1e3");
  EXPECT_EQ(spec.analysis, analysis_kind::ac);
  EXPECT_EQ(spec.signal, "vdb(a,b)");
  EXPECT_EQ(spec.at, 1e3);

  spec = card("tran z phasor v(x) freq=1e4 to=2e-3");
  EXPECT_EQ(spec.kind, measure_kind::phasor);
  EXPECT_EQ(spec.frequency, 1e4);
  EXPECT_FALSE(spec.from);
  EXPECT_EQ(spec.to, 2e-3);
  EXPECT_EQ(result_names(spec), (std::vector<std::string>{"z.mag", "z.phase"}));
}

TEST(Measurements, ParseErrorsNameTheFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto [text, error] : {
           Case{".meas sp x FIND v(a) AT=1", "'sp' is no analysis: write tran, ac, dc, op or noise"},
           Case{".meas tran", "the measurement has no name"},
           Case{".meas tran x", "measurement 'x': says nothing to measure"},
           Case{".meas tran x AVERAGE v(a)", "'AVERAGE' is no measurement"},
           Case{".meas tran x FIND", "FIND wants a signal"},
           Case{".meas tran x FIND v(a) AT 1", "AT wants '=' and a value"},
           Case{".meas tran x FIND v(a) AT=", "AT= has no value"},
           Case{".meas tran x FIND v(a) AT=1ms", "AT=1ms is not a number"},
           Case{".meas tran x WHEN v(a)", "WHEN v(a) wants '=' and a value"},
           Case{".meas tran x WHEN v(a)=1 RISE=0", "rise=0 wants a whole number from 1, or LAST"},
           Case{".meas tran x WHEN v(a)=1 CROSS=1.5", "cross=1.5 wants a whole number"},
           Case{".meas tran x WHEN v(a)=1 RISE=1 FALL=1", "'FALL' is out of place: WHEN takes TD=, FROM=, TO= and one of RISE=, FALL=, CROSS="},
           Case{".meas tran x FIND v(a) FROM=1", "'FROM' is out of place: FIND takes AT= or WHEN"},
           Case{".meas tran x MAX v(a) AT=1", "'AT' is out of place: MAX takes FROM= and TO="},
           Case{".meas tran x AVG v(a) FROM=2 TO=1", "FROM=2 is after TO=1"},
           Case{".meas tran x RMS v(a) FROM=1 FROM=2", "from= is given twice"},
           Case{".meas tran x PHASOR v(a) FROM=1", "PHASOR wants FREQ="},
           Case{".meas tran x PHASOR v(a) FREQ=0", "FREQ=0 is not above 0"},
       }) {
    SCOPED_TRACE(text);
    auto spec = parse_measurement(text, plain_numbers);
    EXPECT_FALSE(spec);
    EXPECT_NE(spec.error.find(error), std::string::npos) << spec.error;
  }
}

TEST(Measurements, PrintsSeventeenDigitsOrTheFailure) {
  auto spec = card("tran x FIND v(out) AT=0.5");
  EXPECT_EQ(result_lines(spec, {{0.1 + 0.2}, {}}), "x = 0.30000000000000004\n");
  EXPECT_EQ(result_lines(spec, {{}, "v(out) never crosses 0.5"}), "x = FAILED (v(out) never crosses 0.5)\n");
  auto z = card("tran z PHASOR v(out) FREQ=1");
  EXPECT_EQ(result_lines(z, {{2.0, -90.0}, {}}), "z.mag = 2\nz.phase = -90\n");
  EXPECT_EQ(result_lines(z, {{}, "no signal"}), "z.mag = FAILED (no signal)\nz.phase = FAILED (no signal)\n");
}

// Two signals over two and a half periods: a = sin(2 pi t), b = cos(2 pi t).
signal_table sine_and_cosine() {
  signal_table table;
  table.signals = {{"v(a)", false, {}, {}}, {"v(b)", false, {}, {}}};
  for (int k = 0; k <= 25000; ++k) {
    const double t = k * 1e-4;
    std::complex<double> row[] = {std::sin(2 * pi * t), std::cos(2 * pi * t)};
    table.add_row(t, row);
  }
  return table;
}

// sin(2 pi t) rises through 0.5 at 1/12, 13/12, 25/12 and falls at 5/12,
// 17/12, 29/12; it meets cos(2 pi t) rising at 1/8, 9/8, 17/8 and falling
// at 5/8, 13/8. Linear interpolation over rows 1e-4 apart is good to 1e-8.
TEST(Measurements, TrigTargWhenEqualAndDelays) {
  const auto table = sine_and_cosine();
  // A value found between rows is off by up to h^2 / 8 times its curvature.
  struct Case {
    const char* text;
    double expected;
    double tolerance = 1e-8;
  };
  for (auto [text, expected, tolerance] : {
           Case{"tran period TRIG v(a) VAL=0.5 RISE=1 TARG v(a) VAL=0.5 RISE=2", 1.0},
           Case{"tran high TRIG v(a) VAL=0.5 RISE=1 TARG v(a) VAL=0.5 FALL=1", 4.0 / 12},
           Case{"tran from_at TRIG AT=0.1 TARG v(a) VAL=0.5 FALL=2", 17.0 / 12 - 0.1},
           Case{"tran to_at TRIG v(a) VAL=0.5 TD=0.5 RISE=1 TARG AT=2", 2 - 13.0 / 12},
           Case{"tran across TRIG v(a) VAL=0.5 CROSS=LAST TARG v(b) VAL=0 TD=2 FALL=1", 2.25 - 29.0 / 12},
           Case{"tran negative TRIG v(a) VAL=0.5 FALL=1 TARG v(a) VAL=0.5 RISE=1", 1.0 / 12 - 5.0 / 12},
           Case{"tran meet WHEN v(a)=v(b)", 1.0 / 8},
           Case{"tran meet_down WHEN v(a) = v(b) FALL=2", 13.0 / 8},
           Case{"tran meet_late WHEN v(a)=v(b) TD=1 RISE=LAST", 17.0 / 8},
           Case{"tran in_window WHEN v(a)=0.5 FROM=0.5 TO=1.2", 13.0 / 12},
           Case{"tran delayed WHEN v(a)=0.5 TD=0.5 CROSS=2", 17.0 / 12},
           Case{"tran found FIND v(b) WHEN v(a)=0.5 TD=0.5", std::cos(2 * pi * 13.0 / 12), 1e-7},
           Case{"tran found_eq FIND v(a) WHEN v(a)=v(b) FALL=1", -std::sqrt(0.5), 1e-7},
           // TD counts in a transient only: an AC or DC sweep ignores it.
           Case{"dc swept WHEN v(a)=0.5 TD=0.5", 1.0 / 12},
       }) {
    SCOPED_TRACE(text);
    EXPECT_NEAR(value(text, table), expected, tolerance);
  }
  const auto late = measure(card("tran late WHEN v(a)=0.5 TD=2.2 RISE=1"), table);
  EXPECT_EQ(late.failure, "v(a) never rises through 0.5 from time = 2.2");
  const auto targ = measure(card("tran t TRIG v(a) VAL=0.5 RISE=1 TARG v(b) VAL=3"), table);
  EXPECT_EQ(targ.failure, "TARG: v(b) never crosses 3");
}

// INTEG of a ramp is exact by the trapezoidal rule; of a sine it is off by
// about h^2/12 times the integral of its second derivative. DERIV is the
// slope of the parabola through the nearest rows: off by about h^2 f'''/6.
TEST(Measurements, IntegralAndDerivative) {
  auto ramp = sampled([](double x) { return 3.0 * x - 1.0; }, 0.0, 0.1, 11);
  const auto primitive = [](double x) { return 1.5 * x * x - x; };
  EXPECT_NEAR(value("tran i INTEG v(out) FROM=0.23 TO=0.71", ramp), primitive(0.71) - primitive(0.23), 1e-14);
  EXPECT_NEAR(value("tran i INTEGRAL v(out)", ramp), primitive(1.0), 1e-14);
  EXPECT_EQ(value("tran i INTEG v(out) FROM=0.5 TO=0.5", ramp), 0.0);
  EXPECT_NEAR(value("tran d DERIV v(out) AT=0.37", ramp), 3.0, 1e-12);
  EXPECT_NEAR(value("tran d DERIV v(out) AT=1", ramp), 3.0, 1e-12);

  const auto table = sine_and_cosine();
  const double h = 1e-4, w = 2 * pi;
  EXPECT_NEAR(value("tran i INTEG v(a) FROM=0 TO=0.25", table), 1 / w, h * h * w / 12 * 1.01);
  EXPECT_NEAR(value("tran d DERIV v(a) AT=0.3", table), w * std::cos(w * 0.3), h * h * w * w * w / 6);
  EXPECT_NEAR(value("tran d DERIVATIVE v(a) AT=0.30005", table), w * std::cos(w * 0.30005), h * h * w * w * w / 6);
  EXPECT_NEAR(value("tran d DERIV v(a) WHEN v(a)=0.5 RISE=2", table), w * std::cos(pi / 6), 1e-5);
  EXPECT_NEAR(value("tran d DERIV v(b) WHEN v(a)=v(b) FALL=1", table), -w * std::sin(w * 5 / 8), 1e-5);

  // An event: the slope just after the step, from the rows after it.
  auto event = rows({0, 1, 1, 2, 3}, {0, 0, 5, 7, 9});
  EXPECT_EQ(value("tran d DERIV v(out) AT=1", event), 2.0);
}

// PARAM= reads the measurements before it; comparisons give 1 or 0.
TEST(Measurements, ParamOfEarlierMeasurements) {
  const auto table = sine_and_cosine();
  std::vector<measurement_spec> cards;
  for (const char* text : {"tran rise1 WHEN v(a)=0.5 RISE=1", "tran rise2 WHEN v(a)=0.5 RISE=2",
                           "tran period PARAM='rise2 - rise1'", "tran freq PARAM='1 / period'",
                           "tran fast PARAM='period < 2 ? 10*max(freq, 0.5) : -1'", "tran never WHEN v(a)=7",
                           "tran after_never PARAM='never + 1'", "tran z PHASOR v(a) FREQ=1",
                           "tran zm PARAM={z.mag^2 + (1 == 1) + !0 - abs(-2)}"})
    cards.push_back(card(text));
  named_values known;
  std::map<std::string, measurement_result> results;
  for (const auto& c : cards) {
    ASSERT_FALSE(unknown_name(c, std::span(cards.data(), static_cast<std::size_t>(&c - cards.data()))));
    results[c.name] = measure(c, table, known);
    remember(known, c, results[c.name]);
  }
  EXPECT_NEAR(results["period"].values.at(0), 1.0, 1e-8);
  EXPECT_NEAR(results["freq"].values.at(0), 1.0, 1e-8);
  EXPECT_NEAR(results["fast"].values.at(0), 10.0, 1e-7);
  EXPECT_EQ(results["after_never"].failure, "it reads 'never', which failed");
  EXPECT_NEAR(results["zm"].values.at(0), 1.0, 1e-9);

  // A name that no earlier card gives, or a constant the tool gives.
  const auto forward = card("tran f PARAM='later * 2'");
  EXPECT_EQ(unknown_name(forward, cards), "later");
  EXPECT_FALSE(unknown_name(forward, cards, {{"later", 3.0}}));
  EXPECT_EQ(measure(forward, table, {{"later", 3.0}}).values.at(0), 6.0);
  EXPECT_EQ(measure(card("tran q PARAM='1/0'"), table).failure, "'1/0' is inf");
}

TEST(Measurements, NewFormsRefuseWhatTheyCannotRead) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto [text, error] : {
           Case{".meas tran x TRIG v(a) 0.5 TARG v(b) VAL=1", "TRIG v(a) wants VAL= and a level"},
           Case{".meas tran x TRIG v(a) VAL=0.5 RISE=1", "TRIG wants its TARG"},
           Case{".meas tran x TRIG v(a) VAL=0.5 FROM=1 TARG AT=1", "'FROM' is out of place: TRIG takes TD="},
           Case{".meas tran x TRIG AT=1 RISE=1 TARG AT=2", "'RISE' is out of place after TRIG AT="},
           Case{".meas tran x TRIG v(a) VAL=1 TARG v(b) VAL=1 RISE=1 RISE=2", "'RISE' is out of place"},
           Case{".meas tran x DERIV v(a)", "DERIV wants AT= or WHEN"},
           Case{".meas tran x DERIV v(a) FROM=1", "DERIV wants AT= or WHEN"},
           Case{".meas tran x INTEG v(a) AT=1", "'AT' is out of place: INTEG takes FROM= and TO="},
           Case{".meas tran x WHEN v(a)=1 TD=1 TD=2", "td= is given twice"},
           Case{".meas tran x PARAM", "PARAM wants '=' and a value"},
           Case{".meas tran x PARAM='a +'", "PARAM: a value is missing at column 4 of 'a +'"},
           Case{".meas tran x PARAM='(a'", "'(' wants its ')'"},
           Case{".meas tran x PARAM='a b'", "'b' is out of place"},
           Case{".meas tran x PARAM='sqr(a)'", "'sqr' is no function"},
           Case{".meas tran x PARAM='min(a)'", "min() takes 2 arguments"},
           Case{".meas tran x PARAM='1x2'", "'1x' is not a number"},
           Case{".meas tran x PARAM='a' TO=1", "'TO' is out of place after PARAM="},
       }) {
    SCOPED_TRACE(text);
    auto spec = parse_measurement(text, plain_numbers);
    EXPECT_FALSE(spec);
    EXPECT_NE(spec.error.find(error), std::string::npos) << spec.error;
  }
}
