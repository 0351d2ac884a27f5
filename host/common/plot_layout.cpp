/*
 * Decides what a plot shows, without drawing it: plan_plot turns a table and the options into a
 * plot_plan with a row window, an x axis, panels and marks. It picks the rows, then the series,
 * measures each series with extremes and periods_in, and only then groups them into panels with a
 * range and a label; each step reads what earlier ones stored. series_value is the one path from
 * stored samples to a plotted number. min_max_buckets uses it to thin a finished plan's rows to a
 * low and a high per stretch of x.
 */
#include "plot_layout.h"

#include "ascii_case.h"
#include "output_file.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace capfront::output {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Decibels and degrees are not written with SI prefixes, and a dimensionless value has no unit to
// put one on. Everything else, an unknown unit included, takes one.
bool takes_prefix(std::string_view unit) {
  return !(unit.empty() || unit == "1" || unit == "dB" || unit == "°" || unit == "°C");
}

// The word for what a panel of several signals of one unit shows.
std::string quantity_of(std::string_view unit) {
  static const std::map<std::string, std::string, std::less<>> words{
      {"V", "voltage"},     {"A", "current"},    {"F", "capacitance"}, {"H", "inductance"}, {"Ohm", "resistance"},
      {"s", "time"},        {"Hz", "frequency"}, {"dB", "magnitude"},  {"°", "phase"},      {"rad", "angle"}};
  const auto found = words.find(unit);
  return found != words.end() ? found->second : "value";
}

std::string x_quantity(const signal_table& table) {
  if (table.x_name == "time") return "t";
  if (table.x_name == "frequency") return "f";
  return table.x_name;
}

// The index of the signal named `name` (exactly, else in any case), or the
// size when there is none.
std::size_t find_signal(const signal_table& table, std::string_view name) {
  // The exact pass runs over all signals before the loose one, so with "Out" and "OUT" in the
  // table, asking for "OUT" finds the second and asking for "out" finds the first.
  for (std::size_t k = 0; k < table.signals.size(); ++k)
    if (table.signals[k].name == name) return k;
  for (std::size_t k = 0; k < table.signals.size(); ++k)
    if (lower_case(table.signals[k].name) == lower_case(name)) return k;
  return table.signals.size();
}

std::string part_unit(const signal& s, signal_part part) {
  if (part == signal_part::phase_degrees) return "°";
  if (part == signal_part::decibels) return "dB";
  return s.unit;
}

// Keeps the index k and not the samples, so a series can only be read together with the table it
// was made from. Its low, high and periods are filled in later by plan_plot.
plot_series series_of(const signal_table& table, std::size_t k, signal_part part, std::string legend) {
  const auto& s = table.signals[k];
  return {k, part, std::move(legend), part_unit(s, part), s.discrete};
}

// A half-open range: `end` is one past the last row.
struct window_rows {
  std::size_t first, end;
};

// Looks only at the rows of the window, so the same signal may be drawn as its real part in one
// window and as its magnitude in another. A NaN counts as not zero.
bool all_imaginary_zero(const signal& s, window_rows w) {
  for (std::size_t r = w.first; r < w.end; ++r)
    if (s.im[r] != 0.0) return false;
  return true;
}

// A signal drawn whole: a frequency response as magnitude in dB and phase;
// a complex signal over time as its magnitude, or as its real part when the
// imaginary part is 0 throughout (a real amplitude keeps its sign).
void add_whole(const signal_table& table, std::size_t k, bool frequency_response, window_rows w,
               std::vector<plot_series>& out) {
  const auto& s = table.signals[k];
  if (!s.complex) {
    out.push_back(series_of(table, k, signal_part::real, s.name));
  } else if (frequency_response) {
    out.push_back(series_of(table, k, signal_part::decibels, s.name + " (magnitude)"));
    out.push_back(series_of(table, k, signal_part::phase_degrees, s.name + " (phase)"));
  } else if (all_imaginary_zero(s, w)) {
    out.push_back(series_of(table, k, signal_part::real, s.name + " (real part; imaginary 0)"));
  } else {
    out.push_back(series_of(table, k, signal_part::magnitude, s.name + " (magnitude)"));
  }
}

// NAME, or NAME.re .im .mag .phase of a signal; nullopt when neither.
std::optional<std::pair<std::size_t, std::optional<signal_part>>> resolve_name(const signal_table& table,
                                                                             std::string_view name) {
  // The full name goes first, so a signal really called "a.re" is found whole and is not taken for
  // the real part of "a". The empty part tells the caller that no suffix was used.
  if (auto k = find_signal(table, name); k < table.signals.size()) return std::pair{k, std::optional<signal_part>{}};
  static const std::pair<const char*, signal_part> parts[] = {{".re", signal_part::real},
                                                              {".im", signal_part::imag},
                                                              {".mag", signal_part::magnitude},
                                                              {".phase", signal_part::phase_degrees}};
  for (const auto& [suffix, part] : parts)
    if (lower_case(name).ends_with(suffix)) {
      auto k = find_signal(table, name.substr(0, name.size() - std::string_view(suffix).size()));
      if (k < table.signals.size()) return std::pair{k, std::optional<signal_part>{part}};
    }
  return std::nullopt;
}

[[noreturn]] void unknown_signal(const signal_table& table, std::string_view where, std::string_view name) {
  std::vector<std::string> names;
  for (const auto& s : table.signals) names.push_back(s.name);
  throw output_error(fmt::format("{}: no signal '{}' to plot; the table has: {}{}", where, name,
                                 fmt::join(names, ", "),
                                 std::any_of(table.signals.begin(), table.signals.end(),
                                             [](const signal& s) { return s.complex; })
                                     ? " (a complex one also as NAME.re, .im, .mag, .phase)"
                                     : ""));
}

window_rows rows_in(const signal_table& table, const plot_options& options, std::string_view where) {
  if (!options.window) return {0, table.rows()};
  const auto [from, to] = *options.window;
  // Written as a negation so that a NaN at either end is refused as well.
  if (!(from < to))
    throw output_error(fmt::format("{}: the window {}:{} is empty; give it as FROM:TO with FROM below TO", where,
                                   from, to));
  // Starts inside out, so that the first row found sets both ends and an `end` still at 0 means
  // none was found. With x = 0, 1, 2, 3 and a window of 0.5:2.5 the result is first 1, end 3. Rows
  // between the first and last match are kept even if their own x lies outside.
  window_rows w{table.rows(), 0};
  for (std::size_t r = 0; r < table.rows(); ++r)
    if (table.x[r] >= from && table.x[r] <= to) {
      w.first = std::min(w.first, r);
      w.end = r + 1;
    }
  if (w.end == 0)
    throw output_error(fmt::format("{}: the window {}:{} holds no row; the run's {} goes from {} to {}", where, from,
                                   to, table.x_name, table.x.front(), table.x.back()));
  return w;
}

// Zero and negative x have no logarithm, so a log axis leaves those rows out. Whatever measures or
// thins the rows must use this same test, or the ranges would not fit what is drawn.
bool shown_row(const signal_table& table, bool log_x, std::size_t row) { return !log_x || table.x[row] > 0.0; }

// Needs the plan's rows and log_x to be set already. Values that are not finite are skipped, among
// them the minus infinity that a zero gives in decibels. If nothing finite is left, low stays
// above high and both results become NaN, which later code tests through s.low alone.
void extremes(const signal_table& table, const plot_plan& plan, plot_series& s) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t r = plan.first_row; r < plan.end_row; ++r) {
    if (!shown_row(table, plan.log_x, r)) continue;
    const double v = series_value(table, s, r);
    if (!std::isfinite(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  s.low = low <= high ? low : nan;
  s.high = low <= high ? high : nan;
}

// The largest distance from zero, not the span: a signal between -5 and 2 has an extent of 5. One
// without a finite value counts as 0 and so sorts last.
double extent(const plot_series& s) {
  return std::isfinite(s.low) ? std::max(std::abs(s.low), std::abs(s.high)) : 0.0;
}

// Signals of one unit, largest first, a new panel wherever the next is
// more than panel_range_ratio smaller than the panel's largest; in each
// panel the signals keep the order they were asked in.
std::vector<plot_panel> panels_of(const std::vector<plot_series>& all) {
  // Units are kept in the order they first appear, which sets the order of the panels apart from
  // the move of phase to the end.
  std::vector<std::string> units;
  for (const auto& s : all)
    if (std::find(units.begin(), units.end(), s.unit) == units.end()) units.push_back(s.unit);
  // A Bode plot reads magnitude above phase.
  std::stable_partition(units.begin(), units.end(), [](const std::string& u) { return u != "°"; });
  std::vector<plot_panel> panels;
  for (const auto& unit : units) {
    std::vector<std::size_t> members;
    for (std::size_t k = 0; k < all.size(); ++k)
      if (all[k].unit == unit) members.push_back(k);
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return extent(all[a]) > extent(all[b]); });
    const bool by_range = takes_prefix(unit) || unit == "1" || unit.empty();
    std::vector<std::vector<std::size_t>> groups;
    double largest = 0.0;
    for (std::size_t k : members) {
      const double e = extent(all[k]);
      // Ratios mean nothing for decibels and degrees, so those units keep one panel each. The
      // members come largest first, so `largest` is the extent of the panel's first member. If the
      // ratio were 100, extents of 5, 1 and 0.01 would give one panel with 5 and 1 and another
      // with 0.01. A signal that is zero throughout joins the current panel, since no scale would
      // show more of it.
      if (groups.empty() || (by_range && e > 0.0 && largest > panel_range_ratio * e)) {
        groups.emplace_back();
        largest = e;
      }
      groups.back().push_back(k);
    }
    for (auto& g : groups) {
      // The indices follow the order of `all`, so sorting them undoes the sort by size.
      std::sort(g.begin(), g.end());
      plot_panel p;
      p.unit = unit;
      for (std::size_t k : g) p.series.push_back(all[k]);
      panels.push_back(std::move(p));
    }
  }
  return panels;
}

// Takes the range from the low and high that extremes left in each series, so it must run after
// them. Series without a finite value do not affect it.
void size_panel(plot_panel& p) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const auto& s : p.series)
    if (std::isfinite(s.low)) {
      low = std::min(low, s.low);
      high = std::max(high, s.high);
    }
  if (!(low <= high)) low = high = 0.0;  // nothing finite: an empty frame about 0
  // The scale comes from the data before padding, so that the margin cannot push the labels to the
  // next prefix.
  p.y = engineering_scale(std::max(std::abs(low), std::abs(high)), p.unit);
  // A range of 0 to 10 gets 0.5 on each side. A flat trace has no range to take a share of: one at
  // 2 is framed from 1.8 to 2.2, and one at 0 from -1 to 1.
  const double pad = high > low ? 0.05 * (high - low) : (low != 0.0 ? 0.1 * std::abs(low) : 1.0);
  p.low = low - pad;
  p.high = high + pad;
  // A lone series names the axis itself, without the remark that add_whole puts after " (": "out
  // (phase)" becomes "out". Without such a remark find() gives npos and the whole legend is kept.
  p.y_label = axis_label(p.series.size() == 1 ? p.series[0].legend.substr(0, p.series[0].legend.find(" (")) : quantity_of(p.unit),
                         p.unit, p.y);
}

const char* const colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2",
                               "#17becf", "#7f7f7f", "#bcbd22", "#000080", "#800000", "#006400", "#b8860b",
                               "#4b0082", "#ff1493", "#008b8b", "#556b2f", "#a0522d", "#000000"};
const char* const mark_colours[] = {"#555555", "#8b008b", "#b8860b", "#2f4f4f", "#a0522d", "#4169e1", "#6b8e23", "#c71585"};

}  // namespace

// Groups the marks by label in order of first appearance, so a kind's position stays the same for
// the same plan and can serve as its index.
std::vector<mark_kind> mark_kinds(const plot_plan& plan) {
  std::vector<mark_kind> kinds;
  for (const auto& m : plan.marks) {
    auto found = std::find_if(kinds.begin(), kinds.end(), [&](const mark_kind& k) { return k.label == m.label; });
    if (found == kinds.end()) kinds.push_back({m.label, 1});
    else ++found->count;
  }
  return kinds;
}

// Gives kinds.size() for a label that is not in the list, so `kinds` should come from the plan
// that holds the mark.
std::size_t kind_of(const std::vector<mark_kind>& kinds, const marked_instant& m) {
  return static_cast<std::size_t>(
      std::find_if(kinds.begin(), kinds.end(), [&](const mark_kind& k) { return k.label == m.label; }) - kinds.begin());
}

std::string legend_of(const mark_kind& kind) {
  return kind.count > 1 ? fmt::format("{} ({})", kind.label, kind.count) : kind.label;
}

// Overlapping bands are made fainter so that they do not hide each other: one gets 0.15, two get
// 0.075 each, and from three on the value stays at the floor of 0.05.
double band_opacity(const plot_panel& p) {
  const auto bands = std::count_if(p.series.begin(), p.series.end(), [](const plot_series& s) { return s.envelope; });
  return bands > 1 ? std::max(0.05, 0.15 / static_cast<double>(bands)) : 0.15;
}

std::string mark_colour(std::size_t k) { return mark_colours[k % std::size(mark_colours)]; }

std::string engineering_number(double v) {
  // Zero and values that are not finite have no logarithm to choose a prefix by.
  if (v == 0.0 || !std::isfinite(v)) return number_text(v);
  // The "V" is there only as a unit that takes a prefix, and it does not appear in the text. 4700
  // becomes "4.7 k" and -0.0022 becomes "-2.2 m"; the sign is left out just for the choice of
  // scale.
  const auto s = engineering_scale(std::abs(v), "V");
  return fmt::format("{:.4g}{}{}", v * s.factor, s.prefix.empty() ? "" : " ", s.prefix);
}

// Counts the characters of UTF-8 text by skipping continuation bytes, whose top two bits are 10.
// "°C" is three bytes long but counts as 2.
std::size_t text_length(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The ellipsis is part of the allowance: "voltage" cut to 4 becomes "vol…". The cut falls just
// before the first byte of a character, so no UTF-8 sequence is split. With `chars` at 0 the text
// comes back whole.
std::string cut_to(std::string_view text, std::size_t chars) {
  if (text_length(text) <= chars || chars == 0) return std::string(text);
  std::size_t kept = 0, at = 0;
  for (; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) & 0xc0) != 0x80 && kept++ == chars - 1) break;
  return std::string(text.substr(0, at)) + "…";
}

std::string series_colour(std::size_t k) { return colours[k % std::size(colours)]; }
// The dash changes once the 20 colours are used up: series 0 to 19 get dash 1, 20 to 39 get dash
// 2. After 80 series both colour and dash repeat.
int series_dash(std::size_t k) { return 1 + static_cast<int>(k / std::size(colours)) % 4; }

scale engineering_scale(double largest, std::string_view unit) {
  if (!takes_prefix(unit) || !std::isfinite(largest) || largest <= 0.0) return {};
  static const std::pair<int, const char*> prefixes[] = {{-15, "f"}, {-12, "p"}, {-9, "n"}, {-6, "µ"}, {-3, "m"},
                                                         {0, ""},    {3, "k"},   {6, "M"},  {9, "G"},  {12, "T"}};
  // Rounds down to a multiple of three: 0.0047 has a logarithm of about -2.33, a third of that is
  // -0.78, and the floor of -1 gives -3, so the factor is 1000 and the prefix "m". The small
  // addition keeps exact powers such as 1e-6 from dropping a step when the logarithm is rounded
  // just below the whole number.
  int exponent = 3 * static_cast<int>(std::floor(std::log10(largest) / 3.0 + 1e-9));
  // Beyond the table the outermost prefix is kept, so 1e16 reads as 10000 T. Every multiple of
  // three in this range has an entry, so the loop below finds one.
  exponent = std::clamp(exponent, -15, 12);
  for (const auto& [e, prefix] : prefixes)
    if (e == exponent) return {std::pow(10.0, -exponent), prefix};
  return {};
}

std::string scaled_unit(const scale& s, std::string_view unit) {
  if (unit == "1") return "";
  return s.prefix + std::string(unit);
}

std::string axis_label(std::string_view quantity, std::string_view unit, const scale& s) {
  const auto u = scaled_unit(s, unit);
  return u.empty() ? std::string(quantity) : fmt::format("{} ({})", quantity, u);
}

// A real signal is read with an imaginary part of 0, so its magnitude is the absolute value and
// its phase is 0 or 180 degrees. Phase is not unwrapped and stays within -180 to 180. Decibels of
// zero are minus infinity, so callers have to test for finite values. `row` is not checked here;
// plan_plot relies on check_columns for that.
double series_value(const signal_table& table, const plot_series& s, std::size_t row) {
  const auto& sig = table.signals[s.signal];
  const std::complex<double> z(sig.re[row], sig.complex ? sig.im[row] : 0.0);
  switch (s.part) {
    case signal_part::real: return z.real();
    case signal_part::imag: return z.imag();
    case signal_part::magnitude: return std::abs(z);
    case signal_part::phase_degrees: return std::arg(z) * 180.0 / 3.141592653589793;
    case signal_part::decibels: return 20.0 * std::log10(std::abs(z));
  }
  return nan;
}

double plot_x(const signal_table& table, const plot_plan& plan, std::size_t row) {
  return plan.x_signal ? series_value(table, *plan.x_signal, row) : table.x[row];
}

namespace {

// Half the crossings of rows [first, end) through the middle of their own
// range, a crossing counted once the signal has left a band of a tenth of
// the span about the middle; and the x of the first and last crossing.
// `side` is where the signal was last (+1 above, -1 below, 0 not yet), kept
// from one window to the next so that a crossing at their border counts.
struct crossings {
  long count = 0;
  double first_x = 0.0, last_x = 0.0;
};
crossings crossings_in(const signal_table& table, const plot_series& s, std::size_t first, std::size_t end, int& side) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t r = first; r < end; ++r)
    if (const double v = series_value(table, s, r); std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
  crossings c;
  if (!(high > low)) return c;
  // For values from 0 to 10 the middle is 5 and the band 0.5, so the signal is above from 5.5 up
  // and below from 4.5 down. Ripple that stays between the two does not count as crossing.
  const double middle = 0.5 * (low + high), band = 0.05 * (high - low);
  for (std::size_t r = first; r < end; ++r) {
    const double v = series_value(table, s, r);
    // A NaN fails both comparisons and gives 0, so a gap in the data neither counts nor forgets
    // the last side.
    const int now = v > middle + band ? 1 : v < middle - band ? -1 : 0;
    if (now != 0 && now != side) {
      // The first side ever seen is only a start, not a crossing. The x recorded is that of the
      // row where the signal has arrived on the other side, without interpolation.
      if (side != 0) {
        if (c.count++ == 0) c.first_x = table.x[r];
        c.last_x = table.x[r];
      }
      side = now;
    }
  }
  return c;
}

}  // namespace

double periods_in(const signal_table& table, const plot_series& s, std::size_t first, std::size_t end,
                  double* period) {
  // Reads s.low and s.high, so extremes must have run on the series first. A constant or wholly
  // non-finite one has no periods.
  if (!std::isfinite(s.low) || s.high <= s.low || end <= first) return 0.0;
  // Each window about its own middle, so that a start-up, a step or a
  // spike costs the count of its own window only.
  const double x0 = table.x[first], span = table.x[end - 1] - x0;
  long half_periods = 0;
  int side = 0;
  std::vector<double> periods;
  for (std::size_t w = 0, from = first; w < period_windows && from < end; ++w) {
    std::size_t to = from;
    // The windows are equal in x, not in rows, so uneven time steps do not shift them. The last
    // one takes all rows that are left, as a rounded edge could otherwise drop the final row.
    const double edge = x0 + span * static_cast<double>(w + 1) / static_cast<double>(period_windows);
    while (to < end && (table.x[to] < edge || w + 1 == period_windows)) ++to;
    const auto c = crossings_in(table, s, from, to, side);
    half_periods += c.count;
    // n crossings enclose n - 1 half periods: 5 crossings with the first at x = 1 and the last at
    // x = 3 give 2 * 2 / 4 = 1. Two or fewer are too little to measure by, but they still count
    // towards half_periods.
    if (c.count > 2) periods.push_back(2.0 * (c.last_x - c.first_x) / static_cast<double>(c.count - 1));
    from = to;
  }
  if (period && !periods.empty()) {
    // The median keeps one odd window, such as a start-up, from setting the period; for an even
    // number of windows it is the upper of the middle two. When no window qualifies, *period is
    // left as the caller had it.
    std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
    *period = periods[periods.size() / 2];
  }
  return 0.5 * static_cast<double>(half_periods);
}

// Gives one row for each run of neighbouring rows in the same bucket, with the lowest and highest
// value of every series, so that short spikes survive the thinning. An x that turns back into an
// earlier bucket starts a new row, which keeps the order of the data; the result can therefore be
// longer than `buckets`, and empty buckets give no row. `buckets` must be at least 1.
std::vector<bucket_row> min_max_buckets(const signal_table& table, const plot_plan& plan,
                                        const std::vector<plot_series>& series, std::size_t buckets) {
  std::vector<bucket_row> out;
  const double low = plan.log_x ? std::log10(plan.x_low) : plan.x_low,
               high = plan.log_x ? std::log10(plan.x_high) : plan.x_high;
  const double width = high > low ? (high - low) / static_cast<double>(buckets) : 1.0;
  long current = -1;
  for (std::size_t r = plan.first_row; r < plan.end_row; ++r) {
    if (!shown_row(table, plan.log_x, r)) continue;
    const double x = plot_x(table, plan, r);
    const double at = plan.log_x ? std::log10(x) : x;
    // x_high itself falls one past the end and is drawn back: for 0 to 10 in 5 buckets the width
    // is 2, so x = 3 goes to bucket 1 and x = 10 to 4 instead of 5.
    const long b = std::clamp(static_cast<long>(std::floor((at - low) / width)), 0L, static_cast<long>(buckets) - 1);
    if (b != current || out.empty()) {
      out.push_back({x, x, std::vector<double>(series.size(), nan), std::vector<double>(series.size(), nan)});
      current = b;
    }
    auto& row = out.back();
    row.x_last = x;
    for (std::size_t k = 0; k < series.size(); ++k) {
      const double v = series_value(table, series[k], r);
      if (!std::isfinite(v)) continue;
      // NaN stands for no finite value yet, so the first one replaces it. It remains where a
      // series had none in the bucket.
      row.low[k] = std::isnan(row.low[k]) ? v : std::min(row.low[k], v);
      row.high[k] = std::isnan(row.high[k]) ? v : std::max(row.high[k], v);
    }
  }
  return out;
}

plot_plan plan_plot(const signal_table& table, const plot_options& options, std::string_view where) {
  // Comes before everything else, because the functions below index re and im by row without
  // checking.
  check_columns(table, where);
  if (table.rows() == 0) throw output_error(fmt::format("{}: the table has no rows to plot", where));
  plot_plan plan;
  plan.title = options.title.empty() ? table.title : options.title;
  // A log axis applies only to the table's own x. The same flag also makes add_whole treat complex
  // signals as a frequency response.
  plan.log_x = options.log_x && options.x_signal.empty();
  const auto w = rows_in(table, options, where);
  plan.first_row = w.first;
  plan.end_row = w.end;

  std::optional<std::size_t> x_index;
  if (!options.x_signal.empty()) {
    const auto found = resolve_name(table, options.x_signal);
    if (!found) unknown_signal(table, where, options.x_signal);
    const auto& s = table.signals[found->first];
    const auto part = found->second.value_or(signal_part::real);
    // A complex signal has no single value to use as x, so one part must be named; the default of
    // `real` above is therefore used only for real signals.
    if (s.complex && !found->second)
      throw output_error(fmt::format("{}: '{}' is complex: plot against one part of it ({}.re, .im, .mag or .phase)",
                                     where, s.name, s.name));
    plan.x_signal = series_of(table, found->first, part, found->second ? options.x_signal : s.name);
    x_index = found->first;
  }

  std::vector<plot_series> all;
  if (options.signals.empty()) {
    // The signal on the x axis is not drawn against itself by default, though it can be asked for
    // by name. An empty x_index equals no k, so without one every signal is added.
    for (std::size_t k = 0; k < table.signals.size(); ++k)
      if (k != x_index) add_whole(table, k, plan.log_x, w, all);
  } else {
    for (const auto& name : options.signals) {
      const auto found = resolve_name(table, name);
      if (!found) unknown_signal(table, where, name);
      if (found->second)
        all.push_back(series_of(table, found->first, *found->second, name));
      else
        add_whole(table, found->first, plan.log_x, w, all);
    }
  }
  if (all.empty()) throw output_error(fmt::format("{}: the table has no signals to plot", where));

  if (plan.x_signal) {
    extremes(table, plan, *plan.x_signal);
    plan.x_low = plan.x_signal->low;
    plan.x_high = plan.x_signal->high;
    plan.x_unit = plan.x_signal->unit;
    if (!std::isfinite(plan.x_low))
      throw output_error(fmt::format("{}: '{}' has no finite value to plot against", where, options.x_signal));
  } else {
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (std::size_t r = w.first; r < w.end; ++r)
      if (shown_row(table, plan.log_x, r)) {
        low = std::min(low, table.x[r]);
        high = std::max(high, table.x[r]);
      }
    if (!(low <= high)) throw output_error(fmt::format("{}: a log axis needs some {} above 0", where, table.x_name));
    plan.x_low = low;
    plan.x_high = high;
    plan.x_unit = table.x_unit;
  }
  if (plan.x_high == plan.x_low) {  // one point: a frame about it
    // At x = 100 a linear axis runs from 90 to 110, and at 0 from -1 to 1. A log axis is halved
    // and doubled instead, from 50 to 200, which keeps its lower end above 0.
    const double pad = plan.x_low != 0.0 ? 0.1 * std::abs(plan.x_low) : 1.0;
    plan.x_low -= plan.log_x ? 0.5 * plan.x_low : pad;
    plan.x_high += plan.log_x ? plan.x_high : pad;
  }
  // A log axis is ticked in engineering form at its decades (1 k, 10 k), so
  // it keeps the unit as it is.
  plan.x = plan.log_x ? scale{} : engineering_scale(std::max(std::abs(plan.x_low), std::abs(plan.x_high)), plan.x_unit);
  plan.x_label = axis_label(plan.x_signal ? plan.x_signal->legend : x_quantity(table), plan.x_unit, plan.x);

  double longest_period = 0.0;
  for (auto& s : all) {
    // Must come first, as both periods_in and the panels read the low and high it stores. Periods
    // are measured along table.x, so they are left out when another signal is the x axis.
    extremes(table, plan, s);
    if (plan.x_signal || plan.log_x) continue;
    s.periods = periods_in(table, s, w.first, w.end, &s.period);
    if (s.periods > envelope_periods) {
      s.envelope = true;
      longest_period = std::max(longest_period, s.period);
    }
  }
  // The stretch shown in detail is the end of the plot, long enough for detail_periods of the
  // slowest enveloped signal, and it never starts before the plot does.
  if (longest_period > 0.0)
    plan.detail = std::pair{std::max(plan.x_low, plan.x_high - detail_periods * longest_period), plan.x_high};

  // The panels receive copies of the series, so everything measured above must be in place by now;
  // a later change to `all` would not reach them.
  plan.panels = panels_of(all);
  for (auto& p : plan.panels) size_panel(p);
  // Marks are placed by the table's own x and have no position when a signal takes its place.
  // Those exactly on either edge are kept.
  if (!plan.x_signal)
    for (const auto& m : table.marks)
      if (m.x >= plan.x_low && m.x <= plan.x_high) plan.marks.push_back(m);
  return plan;
}

}  // namespace capfront::output
