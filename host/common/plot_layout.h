// How a table's signals are laid out as a picture, before anything draws
// it: which part of each signal, which panel (one unit and a range that a
// panel can show), the engineering scale of every axis, which signals are
// carriers to draw as their envelope, and the rows of the window. The PNG
// writer and the HTML report both draw from this plan.
#pragma once

#include "signal_table.h"
#include "table_writers.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace capfront::output {

// A value times `factor` reads in `prefix` + unit: 2e-4 s is 0.2 ms.
struct scale {
  double factor = 1.0;
  std::string prefix;
};
// The scale that puts `largest` (a magnitude) between 1 and 1000; units
// that take no prefix (dB, degrees, dimensionless) keep factor 1.
scale engineering_scale(double largest, std::string_view unit);
// "ms", "mV", "kHz"; a dimensionless "1" or an unknown unit with a prefix
// is written as the factor ("x1e-3").
std::string scaled_unit(const scale& s, std::string_view unit);
// "t (ms)", "v(p2) (mV)", "ΔC"; `quantity` as given, the unit in brackets.
std::string axis_label(std::string_view quantity, std::string_view unit, const scale& s);

// Which number of a signal a series draws.
enum class signal_part { real, imag, magnitude, phase_degrees, decibels };

struct plot_series {
  std::size_t signal = 0;  // index into the table's signals
  signal_part part = signal_part::real;
  std::string legend;      // "v(p2)", "front_end.front_end_output.mag (magnitude)"
  std::string unit;
  bool discrete = false;   // drawn as steps
  bool envelope = false;   // a carrier: drawn as its least and largest value per pixel column
  double periods = 0.0;    // how many periods it goes through across the window
  double period = 0.0;     // of a carrier, in x
  double low = 0.0, high = 0.0;  // finite extremes over the window
};

struct plot_panel {
  std::string unit;
  std::vector<plot_series> series;
  scale y;
  std::string y_label;
  double low = 0.0, high = 0.0;  // the y range drawn (unscaled), padded; never empty
};

struct plot_plan {
  std::string title;
  std::string x_label;
  std::string x_unit;
  scale x;
  std::optional<plot_series> x_signal;  // --x: drawn against a signal instead of the table's x
  bool log_x = false;
  std::size_t first_row = 0, end_row = 0;  // the window's rows, [first, end)
  double x_low = 0.0, x_high = 0.0;        // the x range drawn (unscaled)
  std::vector<plot_panel> panels;
  std::vector<marked_instant> marks;       // those inside the window
  // Where some panel has a carrier: the last few of its periods, drawn
  // beside the panels so that the phase can be read.
  std::optional<std::pair<double, double>> detail;
};

// Drawn as an envelope once a signal goes through more periods than this
// across the plot's width: about 10 pixel columns a period or fewer.
inline constexpr double envelope_periods = 40.0;
// Signals of one unit share a panel while their extents differ by no more
// than this factor.
inline constexpr double panel_range_ratio = 20.0;
// The detail beside an envelope shows this many carrier periods.
inline constexpr double detail_periods = 3.0;

// A number in engineering form, its power of 1000 as a prefix: "1 k",
// "2.5 m", "100 µ", "10".
std::string engineering_number(double v);

// The characters of UTF-8 text (what a legend or label takes room for),
// and the text cut to at most `chars` of them, "…" ending a cut one.
std::size_t text_length(std::string_view text);
std::string cut_to(std::string_view text, std::size_t chars);

// Marks of one label are drawn alike and named once in the legend, each
// label (a kind) in a colour of its own, in the order the labels first come.
struct mark_kind {
  std::string label;
  int count = 0;
};
std::vector<mark_kind> mark_kinds(const plot_plan& plan);
std::size_t kind_of(const std::vector<mark_kind>& kinds, const marked_instant& m);
// Its legend line: "n2: open → closed (10)", the count where there are several.
std::string legend_of(const mark_kind& kind);

// The colour of the k-th kind of mark (the marks of one label), dark and
// distinct from one another.
std::string mark_colour(std::size_t k);

// How opaque a panel's envelope bands are: lighter the more of them
// overlap, so that their sum stays a tint and each band's edges show.
double band_opacity(const plot_panel& p);

// The k-th series' colour ("#1f77b4"): twenty distinct ones; and its dash
// pattern (1 solid, 2 dashed, ...), another for each further twenty.
std::string series_colour(std::size_t k);
int series_dash(std::size_t k);

// Throws output_error naming `where` for an unknown signal or part, a
// window outside the run, an empty table, or a log axis with nothing above 0.
plot_plan plan_plot(const signal_table& table, const plot_options& options, std::string_view where);

// The series' number at `row` (NaN where there is none).
double series_value(const signal_table& table, const plot_series& s, std::size_t row);
// The x of `row`: the table's x, or the --x signal's value.
double plot_x(const signal_table& table, const plot_plan& plan, std::size_t row);

// The periods a signal goes through over rows [first, end), counted in
// period_windows windows of equal x width, each about its own range: half
// its crossings of the window's middle, a crossing counted only once the
// signal has left a band of a tenth of the window's span about the middle.
// `period`, where given, gets the median over the windows of the x span
// from their first to their last crossing over the half periods between.
// A start-up transient, a step or a spike moves the count of its own
// window only.
inline constexpr std::size_t period_windows = 16;
double periods_in(const signal_table& table, const plot_series& s, std::size_t first, std::size_t end,
                  double* period = nullptr);

// Rows [first, end) in `buckets` buckets of equal x width: per bucket the x
// of its first and last row and, per series, the least and largest finite value (NaN in a
// bucket with none). What both the envelope and the report's decimation use.
struct bucket_row {
  double x = 0.0, x_last = 0.0;  // of its first and its last row
  std::vector<double> low, high;
};
std::vector<bucket_row> min_max_buckets(const signal_table& table, const plot_plan& plan,
                                        const std::vector<plot_series>& series, std::size_t buckets);

// The PNG of a plan as gnuplot draws it (plot_writer.cpp): the data file,
// one block per series (and one more per series for the detail), and the
// script that draws them into `png`.
void write_plot_data(const signal_table& table, const plot_plan& plan, std::ostream& out);
std::string plot_script(const plot_plan& plan, const std::filesystem::path& data, const std::filesystem::path& png);

}  // namespace capfront::output
