/*
 * Reads a .step card into the values of one parameter, and numbers the points of several such
 * sweeps nested in each other. parse_step takes the optional words off the front in a fixed order,
 * then either keeps a written list or gives three numbers to linear or geometric, which return the
 * values or the text of a fault. sweep_grid treats a run number as digits, one per sweep, each
 * with that sweep's length as its base.
 */
#include "sweep.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <variant>

namespace capfront::analysis {
namespace {

constexpr double most_values = 1e7;  // a sweep longer than this is a typing error, not a plan

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // The cast is needed because isspace is undefined for a negative char.
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before it takes new
      // characters.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::variant<std::vector<double>, std::string> linear(double start, double stop, double step) {
  // Equal start and stop pass with any step but zero, and give one value.
  if (step == 0.0 || (stop - start) * step < 0.0)
    return fmt::format("the step {} never gets from {} to {}", step, start, stop);
  // The small addend makes up for rounding: 0.3 / 0.1 comes out just below 3, and a bare floor
  // would lose the stop value. From 0 to 0.3 this gives 3 intervals, so 4 values.
  double intervals = std::floor((stop - start) / step + 1e-9);
  // Negated so that a NaN count is refused along with one that is too large or infinite. The test
  // precedes the loop, which would otherwise fill memory.
  if (!(intervals + 1 <= most_values)) return fmt::format("{} to {} in steps of {} is too many values", start, stop, step);
  std::vector<double> values;
  for (double k = 0; k <= intervals; ++k) values.push_back(start + k * step);
  if (std::abs(values.back() - stop) <= 1e-9 * std::abs(step)) values.back() = stop;
  return values;
}

std::variant<std::vector<double>, std::string> geometric(double start, double stop, double points, double base,
                                                         std::string_view per) {
  // The logarithm below needs a positive ratio, and these sweeps only go upward.
  if (!(start > 0.0 && stop >= start))
    return fmt::format("{} {} sweep wants 0 < start <= stop, not {} to {}", per == "octave" ? "an" : "a", per, start, stop);
  if (!(points >= 1.0) || std::floor(points) != points)
    return fmt::format("the points per {} must be a whole number from 1, not {}", per, points);
  // Counts steps of 1/points of a decade or octave. From 1 to 100 at 2 per decade there are 4
  // intervals, so 5 values: 1, 3.16, 10, 31.6 and 100.
  double intervals = std::floor(std::log(stop / start) / std::log(base) * points + 1e-9);
  if (!(intervals + 1 <= most_values)) return fmt::format("{} to {} at {} per {} is too many values", start, stop, points, per);
  std::vector<double> values;
  for (double k = 0; k <= intervals; ++k) values.push_back(start * std::pow(base, k / points));
  return values;
}

}  // namespace

parsed<sweep> parse_step(std::string_view text, const number_reader& number) {
  auto words = split(text);
  std::size_t at = 0;
  auto fault = [&](std::string what) { return parse_error<sweep>(fmt::format(".step: {}", what)); };
  if (at < words.size() && lower(words[at]) == ".step") ++at;
  std::string kind = "lin";
  // The words are compared in lower case, but the name keeps its case. A parameter called like one
  // of these words is taken for the keyword when it stands here.
  if (at < words.size() && (lower(words[at]) == "lin" || lower(words[at]) == "dec" || lower(words[at]) == "oct"))
    kind = lower(words[at++]);
  if (at < words.size() && lower(words[at]) == "param") ++at;
  if (at >= words.size()) return fault("names nothing to sweep");
  sweep out{words[at++], {}};

  std::vector<double> numbers;
  bool listed = at < words.size() && lower(words[at]) == "list";
  if (listed) {
    // A written "lin" looks the same as the default, so "lin" before a list passes and only "dec"
    // and "oct" are refused.
    if (kind != "lin") return fault(fmt::format("{}: a list takes no {}", out.name, kind));
    ++at;
  }
  for (; at < words.size(); ++at) {
    auto v = number(words[at]);
    if (!v || !std::isfinite(*v)) return fault(fmt::format("{}: '{}' is not a number", out.name, words[at]));
    numbers.push_back(*v);
  }
  if (listed) {
    if (numbers.empty()) return fault(fmt::format("{}: the list has no values", out.name));
    out.values = numbers;
    return {out, {}};
  }
  if (numbers.size() != 3)
    return fault(fmt::format("{}: wants start, stop and {}, not {} number{}", out.name,
                             kind == "lin" ? "step" : "points", numbers.size(), numbers.size() == 1 ? "" : "s"));
  auto values = kind == "lin"   ? linear(numbers[0], numbers[1], numbers[2])
                : kind == "dec" ? geometric(numbers[0], numbers[1], numbers[2], 10.0, "decade")
                                : geometric(numbers[0], numbers[1], numbers[2], 2.0, "octave");
  if (auto* error = std::get_if<std::string>(&values)) return fault(fmt::format("{}: {}", out.name, *error));
  out.values = std::get<std::vector<double>>(values);
  return {out, {}};
}

// Multiplies in double, where a huge product cannot wrap round as an integer would. The bound lies
// below 2^53, so every count let through is exact. One empty list makes the size 0.
std::int64_t sweep_grid::size() const {
  double points = 1;
  for (const auto& s : sweeps) points *= static_cast<double>(s.values.size());
  if (points > 9e15) throw std::length_error("the nested sweeps have too many points to run");
  return static_cast<std::int64_t>(points);
}

// Takes the digits from the last sweep, which varies fastest. With lists of 2 and 3 values, run 4
// gives 4 % 3 = 1 for the second, then 4 / 3 = 1 for the first, so both take their second value.
// The range test also keeps n from being zero: an empty list makes the size 0, and every run is
// refused.
std::vector<double> sweep_grid::point(std::int64_t run) const {
  if (run < 0 || run >= size()) throw std::out_of_range(fmt::format("run {} is not in the sweep's {} points", run, size()));
  std::vector<double> values(sweeps.size());
  for (std::size_t k = sweeps.size(); k-- > 0;) {
    auto n = static_cast<std::int64_t>(sweeps[k].values.size());
    values[k] = sweeps[k].values[static_cast<std::size_t>(run % n)];
    run /= n;
  }
  return values;
}

// In the same order as the values of point, so that names and values line up as columns.
std::vector<std::string> sweep_grid::names() const {
  std::vector<std::string> names;
  for (const auto& s : sweeps) names.push_back(s.name);
  return names;
}

}  // namespace capfront::analysis
