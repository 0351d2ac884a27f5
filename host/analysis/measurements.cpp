#include "measurements.h"

#include "output_file.h"

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <span>
#include <variant>

namespace capfront::analysis {
namespace {

// A number in a message: the shortest text that reads back to it.
std::string shown(double value) { return fmt::format("{}", value); }

// Words split at blanks, "=" a word of its own; blanks inside parentheses do
// not split, so "v(a, b)" stays one signal name (written "v(a,b)").
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  int depth = 0;
  auto end_word = [&] {
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
  };
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    bool blank = std::isspace(static_cast<unsigned char>(c));
    if (depth == 0 && (blank || c == '=')) {
      end_word();
      if (c == '=') out.emplace_back("=");
    } else if (!blank) {
      word += c;
    }
  }
  end_word();
  return out;
}

struct card_reader {
  std::vector<std::string> words;
  std::size_t next = 0;
  std::string name;  // for messages, once known
  const number_reader& number;

  bool done() const { return next >= words.size(); }
  std::string peek() const { return done() ? std::string() : lower(words[next]); }
  std::string take() { return done() ? std::string() : words[next++]; }

  std::string fault(std::string_view what) const {
    return name.empty() ? fmt::format(".meas: {}", what) : fmt::format("measurement '{}': {}", name, what);
  }

  // "KEY = value": the "=" and the value after a key already taken.
  std::optional<std::string> value_of(std::string_view key, std::string& error) {
    if (take() != "=") {
      error = fault(fmt::format("{} wants '=' and a value", key));
      return std::nullopt;
    }
    if (done()) {
      error = fault(fmt::format("{}= has no value", key));
      return std::nullopt;
    }
    return take();
  }

  std::optional<double> number_of(std::string_view key, std::string& error) {
    auto text = value_of(key, error);
    if (!text) return std::nullopt;
    auto value = number(*text);
    if (!value || !std::isfinite(*value)) {
      error = fault(fmt::format("{}={} is not a number", key, *text));
      return std::nullopt;
    }
    return value;
  }
};

// `sig = level` after WHEN, then RISE=n, FALL=n or CROSS=n (n from 1, or LAST).
std::optional<crossing> read_crossing(card_reader& card, std::string& error) {
  crossing c;
  c.signal = lower(card.take());
  if (c.signal.empty() || c.signal == "=") {
    error = card.fault("WHEN wants a signal, '=' and a level");
    return std::nullopt;
  }
  auto level = card.number_of(fmt::format("WHEN {}", c.signal), error);
  if (!level) return std::nullopt;
  c.level = *level;
  std::string key = card.peek();
  if (key != "rise" && key != "fall" && key != "cross") return c;
  card.take();
  c.kind = key == "rise" ? crossing_kind::rise : key == "fall" ? crossing_kind::fall : crossing_kind::cross;
  auto text = card.value_of(key, error);
  if (!text) return std::nullopt;
  if (lower(*text) == "last") {
    c.count = 0;
    return c;
  }
  auto n = card.number(*text);
  if (!n || !(*n >= 1.0 && *n <= 1e9) || std::floor(*n) != *n) {
    error = card.fault(fmt::format("{}={} wants a whole number from 1, or LAST", lower(key), *text));
    return std::nullopt;
  }
  c.count = static_cast<int>(*n);
  return c;
}

const char* kind_word(measure_kind kind) {
  constexpr const char* names[] = {"FIND", "WHEN", "MIN", "MAX", "PP", "AVG", "RMS", "PHASOR"};
  return names[static_cast<int>(kind)];
}

}  // namespace

parsed<measurement_spec> parse_measurement(std::string_view text, const number_reader& number) {
  card_reader card{words(text), 0, {}, number};
  if (card.peek() == ".meas" || card.peek() == ".measure") card.take();
  measurement_spec spec;
  std::string analysis = card.peek();
  constexpr std::pair<const char*, analysis_kind> analyses[] = {
      {"tran", analysis_kind::tran}, {"ac", analysis_kind::ac}, {"dc", analysis_kind::dc}, {"op", analysis_kind::op}};
  auto found = std::find_if(std::begin(analyses), std::end(analyses), [&](auto& a) { return analysis == a.first; });
  if (found == std::end(analyses))
    return parse_error<measurement_spec>(
        card.fault(fmt::format("'{}' is no analysis: write tran, ac, dc or op", card.take())));
  spec.analysis = found->second;
  card.take();
  spec.name = card.take();
  if (spec.name.empty() || spec.name == "=") return parse_error<measurement_spec>(card.fault("the measurement has no name"));
  card.name = spec.name;

  std::string kind = card.take();
  constexpr std::pair<const char*, measure_kind> kinds[] = {
      {"find", measure_kind::find}, {"when", measure_kind::when}, {"min", measure_kind::min},
      {"max", measure_kind::max},   {"pp", measure_kind::pp},     {"avg", measure_kind::avg},
      {"rms", measure_kind::rms},   {"phasor", measure_kind::phasor}};
  auto k = std::find_if(std::begin(kinds), std::end(kinds), [&](auto& e) { return lower(kind) == e.first; });
  if (k == std::end(kinds))
    return parse_error<measurement_spec>(card.fault(
        kind.empty() ? std::string("says nothing to measure (FIND, WHEN, MIN, MAX, PP, AVG, RMS or PHASOR)")
                     : fmt::format("'{}' is no measurement: write FIND, WHEN, MIN, MAX, PP, AVG, RMS or PHASOR", kind)));
  spec.kind = k->second;

  std::string error;
  if (spec.kind == measure_kind::when) {
    spec.when = read_crossing(card, error);
    if (!spec.when) return parse_error<measurement_spec>(error);
    spec.signal = spec.when->signal;
  } else {
    spec.signal = lower(card.take());
    if (spec.signal.empty() || spec.signal == "=")
      return parse_error<measurement_spec>(card.fault(fmt::format("{} wants a signal", kind_word(spec.kind))));
  }
  if (spec.kind == measure_kind::find && card.peek() == "at") {
    card.take();
    if (!(spec.at = card.number_of("AT", error))) return parse_error<measurement_spec>(error);
  } else if (spec.kind == measure_kind::find && card.peek() == "when") {
    card.take();
    if (!(spec.when = read_crossing(card, error))) return parse_error<measurement_spec>(error);
  }

  bool windowed = spec.kind != measure_kind::find && spec.kind != measure_kind::when;
  bool has_frequency = false;
  while (!card.done()) {
    std::string key = card.peek(), word = card.take();
    std::optional<double>* slot = nullptr;
    if (windowed && key == "from") slot = &spec.from;
    if (windowed && key == "to") slot = &spec.to;
    if (spec.kind == measure_kind::phasor && key == "freq") {
      if (has_frequency) return parse_error<measurement_spec>(card.fault("FREQ= is given twice"));
      auto f = card.number_of("FREQ", error);
      if (!f) return parse_error<measurement_spec>(error);
      if (!(*f > 0.0)) return parse_error<measurement_spec>(card.fault(fmt::format("FREQ={} is not above 0", *f)));
      spec.frequency = *f;
      has_frequency = true;
      continue;
    }
    if (!slot) {
      std::string allowed = spec.kind == measure_kind::phasor ? "FREQ=, FROM= and TO="
                            : windowed                        ? "FROM= and TO="
                            : spec.kind == measure_kind::find ? "AT= or WHEN"
                                                              : "RISE=, FALL= or CROSS=, once";
      return parse_error<measurement_spec>(
          card.fault(fmt::format("'{}' is out of place: {} takes {}", word, kind_word(spec.kind), allowed)));
    }
    if (slot->has_value())
      return parse_error<measurement_spec>(card.fault(fmt::format("{}= is given twice", lower(key))));
    if (!(*slot = card.number_of(key == "from" ? "FROM" : "TO", error))) return parse_error<measurement_spec>(error);
  }
  if (spec.kind == measure_kind::phasor && !has_frequency)
    return parse_error<measurement_spec>(card.fault("PHASOR wants FREQ="));
  if (spec.from && spec.to && *spec.from > *spec.to)
    return parse_error<measurement_spec>(
        card.fault(fmt::format("FROM={} is after TO={}", shown(*spec.from), shown(*spec.to))));
  return {spec, {}};
}

std::vector<std::string> result_names(const measurement_spec& spec) {
  if (spec.kind == measure_kind::phasor) return {spec.name + ".mag", spec.name + ".phase"};
  return {spec.name};
}

std::vector<std::string> result_units(const measurement_spec& spec, std::string_view x_unit,
                                      const std::function<std::string(std::string_view)>& signal_unit) {
  if (spec.kind == measure_kind::when) return {std::string(x_unit)};
  if (spec.kind == measure_kind::phasor) return {signal_unit(spec.signal), "°"};
  return {signal_unit(spec.signal)};
}

namespace {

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

std::variant<double, failure> crossing_at(const output::signal_table& table, const crossing& wanted) {
  auto found = find_trace(table, wanted.signal);
  if (auto* f = std::get_if<failure>(&found)) return *f;
  const auto& t = std::get<trace>(found);
  std::vector<double> matching;
  for (const auto& c : crossings(t, wanted.level))
    if (wanted.kind == crossing_kind::cross || c.rising == (wanted.kind == crossing_kind::rise)) matching.push_back(c.x);
  std::string level = shown(wanted.level);
  if (matching.empty()) return failure{fmt::format("{} never {} {}", wanted.signal, sense_words(wanted.kind), level)};
  if (wanted.count == 0) return matching.back();
  if (static_cast<std::size_t>(wanted.count) > matching.size())
    return failure{fmt::format("{} {} {} only {} time{}, not {}", wanted.signal, sense_words(wanted.kind), level,
                               matching.size(), matching.size() == 1 ? "" : "s", wanted.count)};
  return matching[static_cast<std::size_t>(wanted.count) - 1];
}

// FROM and TO, a missing one at the run's end; a window must lie in the run.
std::variant<std::pair<double, double>, failure> window_bounds(const trace& t, const measurement_spec& spec) {
  double from = spec.from.value_or(lowest_x(t)), to = spec.to.value_or(highest_x(t));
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
  double phase = std::atan2(-fit(1), fit(0)) * (180.0 / std::numbers::pi);
  return std::vector<double>{magnitude, phase};
}

std::variant<std::vector<double>, failure> evaluate(const measurement_spec& spec, const output::signal_table& table) {
  if (spec.kind == measure_kind::when) {
    auto x = crossing_at(table, *spec.when);
    if (auto* f = std::get_if<failure>(&x)) return *f;
    return std::vector<double>{std::get<double>(x)};
  }
  auto found = find_trace(table, spec.signal);
  if (auto* f = std::get_if<failure>(&found)) return *f;
  const auto& t = std::get<trace>(found);
  if (spec.kind == measure_kind::find) {
    std::optional<double> at = spec.at;
    if (spec.when) {
      auto x = crossing_at(table, *spec.when);
      if (auto* f = std::get_if<failure>(&x)) return *f;
      at = std::get<double>(x);
    }
    if (!at && t.x.size() != 1)
      return failure{fmt::format("FIND without AT or WHEN wants a one-row run (an operating point), not {} rows",
                                 t.x.size())};
    auto value = value_at(t, at.value_or(t.x[0]));
    if (auto* f = std::get_if<failure>(&value)) return *f;
    return std::vector<double>{std::get<double>(value)};
  }
  if (spec.kind == measure_kind::phasor) return phasor(t, spec);

  auto windowed = window(t, spec);
  if (auto* f = std::get_if<failure>(&windowed)) return *f;
  const auto& points = std::get<std::vector<std::pair<double, double>>>(windowed);
  auto [low, high] = std::minmax_element(points.begin(), points.end(),
                                         [](const auto& p, const auto& q) { return p.second < q.second; });
  double width = std::abs(points.back().first - points.front().first);
  switch (spec.kind) {
    case measure_kind::min: return std::vector<double>{low->second};
    case measure_kind::max: return std::vector<double>{high->second};
    case measure_kind::pp: return std::vector<double>{high->second - low->second};
    default: break;
  }
  if (!(width > 0.0))
    return failure{fmt::format("the window at {} has no width to average over", at_text(t, points.front().first))};
  if (spec.kind == measure_kind::avg) return std::vector<double>{integral(points, [](double y) { return y; }) / width};
  return std::vector<double>{std::sqrt(integral(points, [](double y) { return y * y; }) / width)};
}

}  // namespace

measurement_result measure(const measurement_spec& spec, const output::signal_table& table) {
  auto outcome = evaluate(spec, table);
  if (auto* f = std::get_if<failure>(&outcome)) return {{}, f->reason};
  return {std::get<std::vector<double>>(outcome), {}};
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
