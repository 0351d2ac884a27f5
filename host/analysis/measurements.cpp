#include "measurements.h"

#include "output_file.h"

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <variant>

namespace capfront::analysis {
namespace {

// A number in a message: the shortest text that reads back to it.
std::string shown(double value) { return fmt::format("{}", value); }

struct failure {
  std::string reason;
};

// A measured signal's rows and the x column, checked to be usable.
struct trace {
  std::span<const double> x, y;
  std::string name;    // the signal's name
  std::string x_name;  // "time", "frequency", ...
};

std::string at_text(const trace& t, double x) { return fmt::format("{} = {}", t.x_name, shown(x)); }

std::variant<trace, failure> find_trace(const output::signal_table& table, const std::string& name) {
  const output::signal* found = nullptr;
  for (const auto& s : table.signals)
    if (!found && s.name == name) found = &s;
  for (const auto& s : table.signals)
    if (!found && lower(s.name) == lower(name)) found = &s;
  if (!found) return failure{fmt::format("no signal '{}' in the run", name)};
  if (found->complex)
    return failure{fmt::format("'{}' is complex: measure its magnitude, phase, real or imaginary part", name)};
  if (found->re.size() != table.x.size()) return failure{fmt::format("'{}' has not one value per row", name)};
  if (table.x.empty()) return failure{"the run logged no rows"};
  trace t{table.x, found->re, found->name, table.x_name};
  bool up = true, down = true;
  for (std::size_t k = 0; k < t.x.size(); ++k) {
    if (!std::isfinite(t.x[k])) return failure{fmt::format("{} is not finite in row {}", t.x_name, k + 1)};
    if (!std::isfinite(t.y[k])) return failure{fmt::format("'{}' is not finite at {}", name, at_text(t, t.x[k]))};
    if (k > 0) {
      up = up && t.x[k] >= t.x[k - 1];
      down = down && t.x[k] <= t.x[k - 1];
    }
  }
  if (!up && !down) return failure{fmt::format("{} neither only rises nor only falls over the run", t.x_name)};
  return t;
}

double lowest_x(const trace& t) { return std::min(t.x.front(), t.x.back()); }
double highest_x(const trace& t) { return std::max(t.x.front(), t.x.back()); }

double interpolate(double x0, double y0, double x1, double y1, double x) {
  if (x1 == x0) return y1;
  return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
}

// The value at `at`, between the rows around it; at an x held by several
// rows (an event), the last of them.
std::variant<double, failure> value_at(const trace& t, double at) {
  if (at < lowest_x(t) || at > highest_x(t))
    return failure{fmt::format("{} is outside the run ({} to {})", at_text(t, at), shown(lowest_x(t)),
                               shown(highest_x(t)))};
  std::size_t k = 0;
  while (k + 1 < t.x.size() && !(std::min(t.x[k], t.x[k + 1]) <= at && at <= std::max(t.x[k], t.x[k + 1]))) ++k;
  if (k + 1 == t.x.size()) return t.y[k];  // a one-row run
  if (t.x[k + 1] != at && t.x[k] != at) return interpolate(t.x[k], t.y[k], t.x[k + 1], t.y[k + 1], at);
  std::size_t last = t.x[k + 1] == at ? k + 1 : k;
  while (last + 1 < t.x.size() && t.x[last + 1] == at) ++last;
  return t.y[last];
}

// The slope at `at`: of the parabola through the three rows nearest it, or
// of the line through two where an event or the run's end leaves only two
// distinct x on that side.
std::variant<double, failure> slope_at(const trace& t, double at) {
  if (auto v = value_at(t, at); std::holds_alternative<failure>(v)) return std::get<failure>(v);
  if (t.x.size() < 2 || t.x.front() == t.x.back())
    return failure{fmt::format("one {} cannot give a slope", t.x_name)};
  // The segment holding `at` with distinct ends; at an event, the later one.
  std::size_t k = 0;
  for (std::size_t j = 0; j + 1 < t.x.size(); ++j)
    if (t.x[j] != t.x[j + 1] && std::min(t.x[j], t.x[j + 1]) <= at && at <= std::max(t.x[j], t.x[j + 1])) k = j;
  const double x0 = t.x[k], x1 = t.x[k + 1], y0 = t.y[k], y1 = t.y[k + 1];
  const double line = (y1 - y0) / (x1 - x0);
  // The third row: the neighbour on the side of the nearer end, if distinct.
  const bool before = std::abs(at - x0) <= std::abs(x1 - at);
  std::size_t third = before ? k - 1 : k + 2;
  if ((before && k == 0) || (!before && k + 2 >= t.x.size()) || t.x[third] == (before ? x0 : x1)) return line;
  const double x2 = t.x[third], y2 = t.y[third];
  // The derivative of the Lagrange parabola through the three rows.
  const double d0 = (2 * at - x1 - x2) / ((x0 - x1) * (x0 - x2));
  const double d1 = (2 * at - x0 - x2) / ((x1 - x0) * (x1 - x2));
  const double d2 = (2 * at - x0 - x1) / ((x2 - x0) * (x2 - x1));
  return y0 * d0 + y1 * d1 + y2 * d2;
}

// The crossings of `level` in row order, as instants, each with its sense.
// A signal that reaches the level and turns back has not crossed it; one that
// stays at the level for some rows crosses where it first reached it.
struct crossing_instant {
  double x;
  bool rising;
};
std::vector<crossing_instant> crossings(const trace& t, double level) {
  std::vector<crossing_instant> found;
  int side = 0;            // -1 below, +1 above, 0 not yet left the level
  std::size_t last = 0;    // the last row off the level
  for (std::size_t k = 0; k < t.y.size(); ++k) {
    int here = t.y[k] > level ? 1 : t.y[k] < level ? -1 : 0;
    if (here == 0) continue;
    if (side != 0 && here != side) {
      double x = k == last + 1 ? interpolate(t.y[last], t.x[last], t.y[k], t.x[k], level) : t.x[last + 1];
      found.push_back({x, here > 0});
    }
    side = here;
    last = k;
  }
  return found;
}

const char* sense_words(crossing_kind kind) {
  return kind == crossing_kind::rise ? "rises through" : kind == crossing_kind::fall ? "falls through" : "crosses";
}

// Where the crossings count: from TD (a transient's) and within FROM..TO.
struct counted_span {
  double from = -HUGE_VAL, to = HUGE_VAL;
};

std::variant<double, failure> crossing_at(const output::signal_table& table, const crossing& wanted,
                                          const counted_span& span) {
  auto found = find_trace(table, wanted.signal);
  if (auto* f = std::get_if<failure>(&found)) return *f;
  auto t = std::get<trace>(found);
  double level = wanted.level;
  std::string level_text = shown(wanted.level);
  std::vector<double> difference;  // WHEN a=b: a - b, crossing 0
  if (!wanted.level_signal.empty()) {
    auto other = find_trace(table, wanted.level_signal);
    if (auto* f = std::get_if<failure>(&other)) return *f;
    const auto& b = std::get<trace>(other);
    for (std::size_t k = 0; k < t.y.size(); ++k) difference.push_back(t.y[k] - b.y[k]);
    t.y = difference;
    level = 0.0;
    level_text = wanted.level_signal;
  }
  std::vector<double> matching;
  for (const auto& c : crossings(t, level))
    if ((wanted.kind == crossing_kind::cross || c.rising == (wanted.kind == crossing_kind::rise)) && c.x >= span.from &&
        c.x <= span.to)
      matching.push_back(c.x);
  const std::string after = span.from > -HUGE_VAL ? fmt::format(" from {}", at_text(t, span.from)) : "";
  if (matching.empty())
    return failure{fmt::format("{} never {} {}{}", wanted.signal, sense_words(wanted.kind), level_text, after)};
  if (wanted.count == 0) return matching.back();
  if (static_cast<std::size_t>(wanted.count) > matching.size())
    return failure{fmt::format("{} {} {} only {} time{}{}, not {}", wanted.signal, sense_words(wanted.kind), level_text,
                               matching.size(), matching.size() == 1 ? "" : "s", after, wanted.count)};
  return matching[static_cast<std::size_t>(wanted.count) - 1];
}

// A crossing's span: TD counts in a transient only (SPICE ignores it in AC
// and DC), FROM and TO where the measurement gives them.
counted_span span_of(const crossing& c, const measurement_spec& spec) {
  counted_span s;
  if (c.delay && spec.analysis == analysis_kind::tran) s.from = *c.delay;
  if (spec.kind == measure_kind::when) {
    if (spec.from) s.from = std::max(s.from, *spec.from);
    if (spec.to) s.to = *spec.to;
  }
  return s;
}

std::variant<double, failure> instant_x(const output::signal_table& table, const instant& i,
                                        const measurement_spec& spec) {
  if (i.at) return *i.at;
  return crossing_at(table, *i.when, span_of(*i.when, spec));
}

// FROM and TO, a missing one at the run's end; a window must lie in the run.
std::variant<std::pair<double, double>, failure> window_bounds(const trace& t, const measurement_spec& spec) {
  double from = spec.from.value_or(lowest_x(t)), to = spec.to.value_or(highest_x(t));
  // One end given past the other end of the run (TO=-1, FROM past the stop).
  if (from > to) return failure{"no rows in the window"};
  if (from < lowest_x(t) || to > highest_x(t))
    return failure{fmt::format("the window {} to {} is outside the run ({} to {})", shown(from),
                               shown(to), shown(lowest_x(t)),
                               shown(highest_x(t)))};
  return std::pair{from, to};
}

// The window's points in row order: the rows inside it and its two ends,
// interpolated. A one-row run is its own window when the window holds it.
std::variant<std::vector<std::pair<double, double>>, failure> window(const trace& t, const measurement_spec& spec) {
  auto bounds = window_bounds(t, spec);
  if (auto* f = std::get_if<failure>(&bounds)) return *f;
  auto [from, to] = std::get<std::pair<double, double>>(bounds);
  std::vector<std::pair<double, double>> points;
  if (t.x.size() == 1) return std::vector<std::pair<double, double>>{{t.x[0], t.y[0]}};
  for (std::size_t k = 0; k + 1 < t.x.size(); ++k) {
    double x0 = t.x[k], x1 = t.x[k + 1];
    double lo = std::max(from, std::min(x0, x1)), hi = std::min(to, std::max(x0, x1));
    if (lo > hi) continue;
    double first = x0 <= x1 ? lo : hi, second = x0 <= x1 ? hi : lo;
    double y_first = first == x0 ? t.y[k] : interpolate(x0, t.y[k], x1, t.y[k + 1], first);
    double y_second = second == x1 ? t.y[k + 1] : interpolate(x0, t.y[k], x1, t.y[k + 1], second);
    if (points.empty() || points.back() != std::pair{first, y_first}) points.emplace_back(first, y_first);
    points.emplace_back(second, y_second);
  }
  if (points.empty()) return failure{"no rows in the window"};
  return points;
}

// Trapezoidal integral of f(y) over the points, in row order.
template <class F>
double integral(const std::vector<std::pair<double, double>>& points, F f) {
  double sum = 0.0;
  for (std::size_t k = 0; k + 1 < points.size(); ++k)
    sum += 0.5 * (f(points[k].second) + f(points[k + 1].second)) * std::abs(points[k + 1].first - points[k].first);
  return sum;
}

std::variant<std::vector<double>, failure> phasor(const trace& t, const measurement_spec& spec) {
  auto bounds = window_bounds(t, spec);
  if (auto* f = std::get_if<failure>(&bounds)) return *f;
  auto [from, to] = std::get<std::pair<double, double>>(bounds);
  std::vector<std::size_t> rows;
  for (std::size_t k = 0; k < t.x.size(); ++k)
    if (t.x[k] >= from && t.x[k] <= to) rows.push_back(k);
  const double w = 2.0 * std::numbers::pi * spec.frequency;
  Eigen::MatrixXd a(rows.size(), 3);
  Eigen::VectorXd b(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    double x = t.x[rows[r]];
    a(static_cast<Eigen::Index>(r), 0) = std::cos(w * x);
    a(static_cast<Eigen::Index>(r), 1) = std::sin(w * x);
    a(static_cast<Eigen::Index>(r), 2) = 1.0;
    b(static_cast<Eigen::Index>(r)) = t.y[rows[r]];
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
  qr.setThreshold(1e-9);
  if (rows.size() < 3 || qr.rank() < 3)
    return failure{fmt::format("{} rows from {} to {} cannot tell a {} Hz sine from an offset", rows.size(),
                               shown(from), shown(to),
                               shown(spec.frequency))};
  Eigen::Vector3d fit = qr.solve(b);
  double magnitude = std::hypot(fit(0), fit(1));
  // M sin(w x + phase) = M cos(phase) sin(w x) + M sin(phase) cos(w x): the
  // reference of .four, so that both give one phase for one harmonic.
  double phase = std::atan2(fit(0), fit(1)) * (180.0 / std::numbers::pi);
  return std::vector<double>{magnitude, phase};
}

using values = std::vector<double>;

std::variant<values, failure> one(std::variant<double, failure> v) {
  if (auto* f = std::get_if<failure>(&v)) return *f;
  return values{std::get<double>(v)};
}

std::variant<values, failure> parameter(const measurement_spec& spec, const named_values& known) {
  auto v = spec.expression->evaluate([&](const std::string& name) -> std::optional<double> {
    if (auto found = known.find(name); found != known.end()) return found->second;
    return std::nullopt;
  });
  if (auto* reason = std::get_if<std::string>(&v)) return failure{*reason};
  return values{std::get<double>(v)};
}

std::variant<values, failure> trig_targ(const measurement_spec& spec, const output::signal_table& table) {
  auto trig = instant_x(table, *spec.trig, spec);
  if (auto* f = std::get_if<failure>(&trig)) return failure{"TRIG: " + f->reason};
  auto targ = instant_x(table, *spec.targ, spec);
  if (auto* f = std::get_if<failure>(&targ)) return failure{"TARG: " + f->reason};
  return values{std::get<double>(targ) - std::get<double>(trig)};
}

// FIND and DERIV: at AT=, at the crossing, or (FIND) at an operating point's one row.
std::variant<values, failure> at_instant(const measurement_spec& spec, const output::signal_table& table,
                                         const trace& t) {
  std::optional<double> at = spec.at;
  if (spec.when) {
    auto x = crossing_at(table, *spec.when, span_of(*spec.when, spec));
    if (auto* f = std::get_if<failure>(&x)) return *f;
    at = std::get<double>(x);
  }
  if (spec.kind == measure_kind::deriv) return one(slope_at(t, *at));
  if (!at && t.x.size() != 1)
    return failure{fmt::format("FIND without AT or WHEN wants a one-row run (an operating point), not {} rows",
                               t.x.size())};
  return one(value_at(t, at.value_or(t.x[0])));
}

std::variant<values, failure> over_window(const measurement_spec& spec, const trace& t) {
  auto windowed = window(t, spec);
  if (auto* f = std::get_if<failure>(&windowed)) return *f;
  const auto& points = std::get<std::vector<std::pair<double, double>>>(windowed);
  auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                         [](const auto& p, const auto& q) { return p.second < q.second; });
  double width = std::abs(points.back().first - points.front().first);
  switch (spec.kind) {
    case measure_kind::min: return values{low->second};
    case measure_kind::max: return values{high->second};
    case measure_kind::pp: return values{high->second - low->second};
    case measure_kind::integ: return values{integral(points, [](double y) { return y; })};
    default: break;
  }
  if (!(width > 0.0))
    return failure{fmt::format("the window at {} has no width to average over", at_text(t, points.front().first))};
  if (spec.kind == measure_kind::avg) return values{integral(points, [](double y) { return y; }) / width};
  return values{std::sqrt(integral(points, [](double y) { return y * y; }) / width)};
}

std::variant<values, failure> evaluate(const measurement_spec& spec, const output::signal_table& table,
                                       const named_values& known) {
  switch (spec.kind) {
    case measure_kind::param: return parameter(spec, known);
    case measure_kind::trig_targ: return trig_targ(spec, table);
    case measure_kind::when: return one(crossing_at(table, *spec.when, span_of(*spec.when, spec)));
    default: break;
  }
  auto found = find_trace(table, spec.signal);
  if (auto* f = std::get_if<failure>(&found)) return *f;
  const auto& t = std::get<trace>(found);
  if (spec.kind == measure_kind::find || spec.kind == measure_kind::deriv) return at_instant(spec, table, t);
  if (spec.kind == measure_kind::phasor) return phasor(t, spec);
  return over_window(spec, t);
}

}  // namespace

measurement_result measure(const measurement_spec& spec, const output::signal_table& table, const named_values& known) {
  auto outcome = evaluate(spec, table, known);
  if (auto* f = std::get_if<failure>(&outcome)) return {{}, f->reason};
  return {std::get<values>(outcome), {}};
}

std::string result_lines(const measurement_spec& spec, const measurement_result& result) {
  std::string lines;
  auto names = result_names(spec);
  for (std::size_t k = 0; k < names.size(); ++k)
    lines += result.ok() && k < result.values.size()
                 ? fmt::format("{} = {}\n", names[k], output::number_text(result.values[k]))
                 : fmt::format("{} = FAILED ({})\n", names[k], result.failure);
  return lines;
}

}  // namespace capfront::analysis
