// The rules a picture follows, checked on the plan and on the gnuplot
// script the writer makes from it rather than on pixels.
#include "output_file.h"
#include "plot_layout.h"
#include "table_writers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <complex>
#include <numbers>
#include <algorithm>
#include <set>
#include <sstream>

using namespace capfront::output;

namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;

// Columns named and united as given, filled by `value(signal, t)` at n rows
// from 0 to `span`.
struct column {
  const char* name;
  const char* unit;
  bool complex = false;
  bool discrete = false;
};
template <typename F>
signal_table table_of(std::initializer_list<column> columns, int n, double span, F value) {
  signal_table t;
  t.title = "fixture";
  for (const auto& c : columns) t.signals.push_back({c.name, c.complex, {}, {}, c.unit, c.discrete});
  std::vector<std::complex<double>> row(t.signals.size());
  for (int k = 0; k < n; ++k) {
    const double x = span * k / (n - 1);
    for (std::size_t s = 0; s < row.size(); ++s) row[s] = value(s, x);
    t.add_row(x, row);
  }
  return t;
}

std::string script_of(const signal_table& t, const plot_options& o = {}) {
  return plot_script(plan_plot(t, o, "test.png"), "data.txt", "out.png");
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(PlotLayout, EngineeringScaleOfAxes) {
  struct Case {
    double largest;
    const char* unit;
    const char* label;  // axis_label("q", unit, scale)
    double factor;
  };
  for (const auto& c : {Case{2e-4, "s", "q (µs)", 1e6}, Case{0.9, "V", "q (mV)", 1e3}, Case{1.0, "V", "q (V)", 1.0},
                        Case{1500.0, "Hz", "q (kHz)", 1e-3}, Case{5e-13, "F", "q (fF)", 1e15},
                        Case{59.0, "1", "q", 1.0}, Case{2e-3, "dB", "q (dB)", 1.0}, Case{0.0, "A", "q (A)", 1.0}}) {
    SCOPED_TRACE(c.label);
    const auto s = engineering_scale(c.largest, c.unit);
    EXPECT_EQ(axis_label("q", c.unit, s), c.label);
    EXPECT_DOUBLE_EQ(s.factor, c.factor);
  }
  // Tick names of a log axis, and legends cut by characters, not bytes.
  for (const auto& [v, text] : {std::pair{1e3, "1 k"}, {1e5, "100 k"}, {2.5e-3, "2.5 m"}, {1e-6, "1 µ"}, {10.0, "10"},
                                {-4.7e6, "-4.7 M"}, {0.0, "0"}})
    EXPECT_EQ(engineering_number(v), text);
  EXPECT_EQ(text_length("n1: open → closed"), 17u);
  EXPECT_EQ(cut_to("open → closed", 7), "open →…");
  EXPECT_EQ(cut_to("open", 4), "open");
  // The script draws scaled numbers under the scaled labels.
  auto t = table_of({{"v(p2)", "V"}}, 101, 2e-4, [](std::size_t, double x) { return 2e-3 * std::sin(two_pi * 1e4 * x); });
  const auto gp = script_of(t);
  EXPECT_TRUE(has(gp, "set xlabel 't (µs)'")) << gp;
  EXPECT_TRUE(has(gp, "set ylabel 'v(p2) (mV)'")) << gp;
  EXPECT_TRUE(has(gp, "set xrange [0:200]")) << gp;
  std::istringstream data([&] {
    std::ostringstream out;
    write_plot_data(t, plan_plot(t, {}, "test.png"), out);
    return out.str();
  }());
  double x = 0, y = 0, peak_x = 0, peak = 0;
  while (data >> x >> y)
    if (y > peak) peak_x = x, peak = y;
  EXPECT_NEAR(peak_x, 24.0, 1e-9) << "the peak at 25 µs, sampled every 2 µs";
  EXPECT_NEAR(peak, 2.0 * std::sin(two_pi * 0.24), 1e-12) << "in mV";
}

TEST(PlotLayout, UnitsAndRangesMakePanels) {
  // Two voltages a factor 10 apart share a panel; one 50 times smaller gets
  // its own, and so does the current.
  auto t = table_of({{"v(a)", "V"}, {"v(b)", "V"}, {"i(v1)", "A"}, {"v(small)", "V"}}, 50, 1e-3,
                    [](std::size_t s, double x) {
                      const double scale[] = {1.0, 0.1, 1e-3, 0.02};
                      return scale[s] * std::cos(two_pi * 2e3 * x);
                    });
  const auto plan = plan_plot(t, {}, "test.png");
  ASSERT_EQ(plan.panels.size(), 3u);
  EXPECT_EQ(plan.panels[0].series.size(), 2u);
  EXPECT_EQ(plan.panels[0].y_label, "voltage (V)");
  EXPECT_EQ(plan.panels[1].y_label, "v(small) (mV)");
  EXPECT_EQ(plan.panels[2].y_label, "i(v1) (mA)");
  const auto gp = plot_script(plan, "data.txt", "out.png");
  // One x axis: every panel the same x range, only the bottom one labelled.
  std::size_t ranges = 0;
  for (auto at = gp.find("set xrange [0:1]"); at != std::string::npos; at = gp.find("set xrange [0:1]", at + 1)) ++ranges;
  EXPECT_EQ(ranges, 3u);
  EXPECT_EQ(gp.find("set xlabel '"), gp.rfind("set xlabel '"));
  // The legend sits in its own column, right of every panel.
  EXPECT_TRUE(has(gp, "set key at screen ")) << gp;
}

TEST(PlotLayout, TwentySignalsHaveTwentyStyles) {
  std::vector<column> many;
  std::vector<std::string> names;
  for (int k = 0; k < 20; ++k) names.push_back("v(n" + std::to_string(k) + ")");
  signal_table t;
  for (const auto& n : names) t.signals.push_back({n, false, {}, {}, "V"});
  for (int r = 0; r < 10; ++r) {
    std::vector<std::complex<double>> row;
    for (int k = 0; k < 20; ++k) row.emplace_back(1.0 + 0.01 * k + 0.001 * r);
    t.add_row(r * 1e-3, row);
  }
  const auto gp = script_of(t);
  std::set<std::string> styles;
  for (auto at = gp.find(" lc rgb '"); at != std::string::npos; at = gp.find(" lc rgb '", at + 1))
    styles.insert(gp.substr(at, gp.find(" title", at) - at));
  EXPECT_EQ(styles.size(), 20u) << gp;
}

TEST(PlotLayout, SampledSignalsAreSteps) {
  auto t = table_of({{"trim.out", "1", false, true}, {"c1.out", "F"}}, 20, 1e-3,
                    [](std::size_t s, double x) { return s == 0 ? std::floor(x * 4e3) : 1e-12 + 1e-14 * x; });
  const auto gp = script_of(t);
  EXPECT_TRUE(has(gp, "with steps lw 1.5 lc rgb '#1f77b4' dt 1 title 'trim.out'")) << gp;
  EXPECT_TRUE(has(gp, "with lines lw 1.5 lc rgb '#d62728' dt 1 title 'c1.out'")) << gp;
  EXPECT_TRUE(has(gp, "set ylabel 'c1.out (pF)'")) << gp;
}

TEST(PlotLayout, CarrierIsDrawnAsEnvelopeWithItsLastPeriods) {
  // 200 periods of a 100 kHz carrier whose amplitude rises from 0.5 to 1 V,
  // 40 samples a period; and a slow signal that must stay a line.
  const double f = 1e5, span = 2e-3;
  auto t = table_of({{"v(p2)", "V"}, {"v(slow)", "V"}}, 8001, span, [&](std::size_t s, double x) {
    return s == 0 ? (0.5 + 0.5 * x / span) * std::sin(two_pi * f * x) : 0.3 * std::sin(two_pi * 1e3 * x);
  });
  const auto plan = plan_plot(t, {}, "test.png");
  ASSERT_EQ(plan.panels.size(), 1u);
  const auto& carrier = plan.panels[0].series[0];
  EXPECT_TRUE(carrier.envelope);
  EXPECT_NEAR(carrier.periods, 200.0, 1.0);
  EXPECT_FALSE(plan.panels[0].series[1].envelope);
  ASSERT_TRUE(plan.detail);
  EXPECT_NEAR(plan.detail->second - plan.detail->first, detail_periods / f, 1e-3 * detail_periods / f);

  // The band per column spans the carrier's swing there: at the end the
  // least and largest values are -1 and +1 to within a sample's phase step.
  const auto buckets = min_max_buckets(t, plan, {carrier}, 100);
  ASSERT_EQ(buckets.size(), 100u);
  const double step = 1.0 - std::cos(two_pi / 40.0);
  EXPECT_NEAR(buckets.back().high[0], 1.0, step);
  EXPECT_NEAR(buckets.back().low[0], -1.0, step);
  EXPECT_NEAR(buckets.front().high[0], 0.5, 0.01);

  const auto gp = plot_script(plan, "data.txt", "out.png");
  EXPECT_TRUE(has(gp, "using 1:2:3 with filledcurves")) << gp;
  EXPECT_TRUE(has(gp, "title 'v(p2) (envelope)'")) << gp;
  EXPECT_TRUE(has(gp, "set title 'last periods'")) << gp;
  // Zoomed in by a window, the same carrier is a waveform again.
  const auto zoomed = plan_plot(t, {.window = std::pair{1e-3, 1.0501e-3}}, "test.png");
  EXPECT_FALSE(zoomed.panels[0].series[0].envelope);
  EXPECT_FALSE(zoomed.detail);
  EXPECT_EQ(zoomed.first_row, 4000u);
  EXPECT_EQ(zoomed.end_row, 4201u);
}

// A carrier stays a carrier through what moves its range: a start-up
// offset that dies away, a spike twenty times its swing, a step of its
// amplitude. 1000 periods of 100 kHz, 20 samples a period.
TEST(PlotLayout, CarrierHoldsThroughStartUpsSpikesAndSteps) {
  const double f = 1e5, span = 1e-2;
  const std::pair<const char*, std::function<double(double)>> cases[] = {
      {"a start-up offset", [&](double x) { return 5.0 * std::exp(-x / 5e-4) + std::sin(two_pi * f * x); }},
      {"one spike", [&](double x) { return std::sin(two_pi * f * x) + (std::abs(x - 5.00125e-3) < 3e-7 ? 20.0 : 0.0); }},
      {"a step of amplitude", [&](double x) { return (x < 3e-3 ? 0.05 : 1.0) * std::sin(two_pi * f * x); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const auto t = table_of({{"v(out)", "V"}}, 20001, span, [&](std::size_t, double x) { return c.second(x); });
    const auto plan = plan_plot(t, {}, "test.png");
    const auto& s = plan.panels[0].series[0];
    EXPECT_TRUE(s.envelope);
    EXPECT_GT(s.periods, 900.0);
    EXPECT_NEAR(s.period, 1.0 / f, 1e-3 / f);
  }
}

TEST(PlotLayout, FrequencyResponseIsBode) {
  // A first-order low-pass at 1 kHz: -3.01 dB and -45 degrees there.
  signal_table t;
  t.x_name = "frequency";
  t.x_unit = "Hz";
  t.signals = {{"v(out)", true, {}, {}, "V"}};
  for (int k = 0; k <= 40; ++k) {
    const double f = std::pow(10.0, 1.0 + k * 0.1);
    const std::complex<double> h = 1.0 / std::complex<double>(1.0, f / 1e3);
    t.add_row(f, {&h, 1});
  }
  const auto plan = plan_plot(t, {.log_x = true}, "test.png");
  ASSERT_EQ(plan.panels.size(), 2u);
  EXPECT_EQ(plan.panels[0].y_label, "v(out) (dB)");
  EXPECT_EQ(plan.panels[1].y_label, "v(out) (°)");
  EXPECT_NEAR(series_value(t, plan.panels[0].series[0], 20), -10.0 * std::log10(2.0), 1e-12);
  EXPECT_NEAR(series_value(t, plan.panels[1].series[0], 20), -45.0, 1e-12);
  // The frequency in Hz, its decades named in engineering form.
  EXPECT_EQ(plan.x_label, "f (Hz)");
  const auto gp = plot_script(plan, "data.txt", "out.png");
  EXPECT_TRUE(has(gp, "set logscale x")) << gp;
  EXPECT_TRUE(has(gp, "set xtics ('10' 10, '100' 100, '1 k' 1000, '10 k' 10000, '100 k' 1e+05)")) << gp;
  EXPECT_TRUE(has(gp, "title 'v(out) (magnitude)'")) << gp;
  EXPECT_TRUE(has(gp, "title 'v(out) (phase)'")) << gp;
}

TEST(PlotLayout, ComplexSignalsByPart) {
  // A real amplitude carried in a complex signal swings from -59 to +59.
  auto t = table_of({{"amp", "V", true}, {"z", "V", true}}, 11, 1.0, [](std::size_t s, double x) {
    return s == 0 ? std::complex<double>(59.0 * std::cos(std::numbers::pi * x), 0.0) : std::polar(2.0, x);
  });
  const auto whole = plan_plot(t, {}, "test.png");
  const auto& amp = whole.panels[0].series[0];
  EXPECT_EQ(amp.legend, "amp (real part; imaginary 0)");
  EXPECT_DOUBLE_EQ(amp.low, -59.0);
  EXPECT_EQ(whole.panels[whole.panels.size() - 1].series.back().legend, "z (magnitude)");

  struct Case {
    const char* name;
    double at_last_row;
  };
  for (const auto& c : {Case{"z.re", 2.0 * std::cos(1.0)}, Case{"z.im", 2.0 * std::sin(1.0)}, Case{"z.mag", 2.0},
                        Case{"Z.PHASE", 180.0 / std::numbers::pi}}) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_plot(t, {.signals = {c.name}}, "test.png");
    ASSERT_EQ(plan.panels.size(), 1u);
    EXPECT_EQ(plan.panels[0].series[0].legend, c.name);
    EXPECT_NEAR(series_value(t, plan.panels[0].series[0], 10), c.at_last_row, 1e-12);
  }
  EXPECT_NE(capfront::test_support::error_of([&] { plan_plot(t, {.signals = {"z.abs"}}, "test.png"); })
                .find("no signal 'z.abs' to plot; the table has: amp, z (a complex one also as NAME.re, .im, .mag, .phase)"),
            std::string::npos);
}

TEST(PlotLayout, AgainstASignal) {
  // Output against the capacitance difference it is a curve of.
  auto t = table_of({{"dc.out", "F"}, {"out", "V"}}, 101, 1e-2,
                    [](std::size_t s, double x) { return s == 0 ? -2e-13 + 4e-11 * x : 3.4e12 * (-2e-13 + 4e-11 * x); });
  t.marks = {{5e-3, "trim changed"}};
  const auto plan = plan_plot(t, {.x_signal = "dc.out"}, "test.png");
  EXPECT_EQ(plan.x_label, "dc.out (fF)");
  ASSERT_EQ(plan.panels.size(), 1u);
  EXPECT_EQ(plan.panels[0].series.size(), 1u);
  EXPECT_TRUE(plan.marks.empty());
  EXPECT_DOUBLE_EQ(plot_x(t, plan, 100), 2e-13);
  EXPECT_NE(capfront::test_support::error_of([&] { plan_plot(t, {.x_signal = "nothing"}, "test.png"); })
                .find("no signal 'nothing' to plot"),
            std::string::npos);
}

TEST(PlotLayout, MarksWindowsAndConstants) {
  auto t = table_of({{"v(out)", "V"}}, 1001, 1e-3, [](std::size_t, double) { return 0.25; });
  t.marks = {{2e-4, "n1 switches"}, {6e-4, "n1 switches"}, {9e-4, "front_end.tias changed"}};
  const auto gp = script_of(t, {.window = std::pair{1e-4, 8e-4}});
  std::size_t arrows = 0;
  for (auto at = gp.find("set arrow from"); at != std::string::npos; at = gp.find("set arrow from", at + 1)) ++arrows;
  EXPECT_EQ(arrows, 2u) << "only the marks inside the window";
  // Drawn over the traces; each kind in a colour of its own, named once.
  EXPECT_TRUE(has(gp, "graph 1 nohead front lw 1.2 lc rgb '" + mark_colour(0) + "' dt 2")) << gp;
  EXPECT_TRUE(has(gp, "keyentry with lines lw 1.2 lc rgb '" + mark_colour(0) + "' dt 2 title 'n1 switches (2)'")) << gp;
  EXPECT_NE(mark_colour(0), mark_colour(1));
  // A constant signal gets a y range about its value, not an empty one.
  EXPECT_TRUE(has(gp, "set yrange [225:275]")) << gp;
  EXPECT_NE(capfront::test_support::error_of([&] { script_of(t, {.window = std::pair{2e-3, 3e-3}}); })
                .find("the window 0.002:0.003 holds no row; the run's time goes from 0 to 0.001"),
            std::string::npos);
}

TEST(PlotLayout, LongLinesKeepEveryColumnsExtremes) {
  // 100 001 rows of a level with a one-row spike and a step: a few thousand
  // points reach gnuplot, the spike and both ends among them.
  auto t = table_of({{"v(out)", "V"}}, 100001, 1.0, [](std::size_t, double x) {
    return x == 0.5 ? 1.0 : x > 0.7 ? 0.5 : 0.0;
  });
  std::istringstream data([&] {
    std::ostringstream out;
    write_plot_data(t, plan_plot(t, {}, "test.png"), out);
    return out.str();
  }());
  std::vector<std::pair<double, double>> points;
  for (double x, y; data >> x >> y;) points.emplace_back(x, y);
  EXPECT_LT(points.size(), 4u * 600u + 4u);
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.front(), std::pair(0.0, 0.0));
  EXPECT_EQ(points.back(), std::pair(1.0, 0.5));
  EXPECT_TRUE(std::count(points.begin(), points.end(), std::pair(0.5, 1.0)) == 1) << "the spike";
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
}
