/*
 * Reads the written form of a tolerance and draws parameter values from the result.
 * parse_tolerance moves one text_cursor through the text from left to right and leaves the number
 * format to the caller's number_reader. draw asks relative_deviation for one deviation per
 * parameter, and that builds a new random_stream for every call, so no generator state passes from
 * one parameter to the next. check_parameters stands apart: draw does not call it, so a caller
 * that wants doubled names or disagreeing lots refused runs it first.
 */
#include "tolerance.h"

#include "ascii_case.h"
#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

namespace capfront::analysis {
namespace {

// A cursor over the tolerance text; words compare in any case.
struct text_cursor {
  std::string_view rest;

  void skip_blanks() {
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  }
  // Matches a prefix, not a whole word, and folds the text alone, so the argument must be in lower
  // case. A failed match consumes nothing but blanks, which lets the parser try one word after
  // another at the same place.
  bool take(std::string_view word) {
    skip_blanks();
    if (rest.size() < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (ascii_lower(rest[k]) != word[k]) return false;
    rest.remove_prefix(word.size());
    return true;
  }
  // Up to a blank, a comma or a parenthesis.
  std::string_view word() {
    skip_blanks();
    std::size_t n = 0;
    while (n < rest.size() && !std::isspace(static_cast<unsigned char>(rest[n])) && rest[n] != ',' && rest[n] != ')' &&
           rest[n] != '(')
      ++n;
    auto w = rest.substr(0, n);
    rest.remove_prefix(n);
    return w;
  }
};

// "5%" or "0.05": a fraction from 0 up to, not including, 1.
std::optional<double> amount(std::string_view text, const number_reader& number, std::string& error) {
  // "5%" is read as the number 5 and divided by 100 below, giving 0.05; without the sign the
  // number is taken as it stands.
  bool percent = !text.empty() && text.back() == '%';
  auto value = number(percent ? text.substr(0, text.size() - 1) : text);
  if (!value || !std::isfinite(*value)) {
    error = fmt::format("tolerance '{}' is not a number or a percentage", text);
    return std::nullopt;
  }
  double fraction = percent ? *value / 100.0 : *value;
  if (!(fraction >= 0.0 && fraction < 1.0)) {  // NaN is no number, above
    error = fraction >= 1.0 ? fmt::format("tolerance '{}' is 100 % or more: it would draw parts through zero", text)
                            : fmt::format("tolerance '{}' is negative", text);
    return std::nullopt;
  }
  return fraction;
}

// Each step can be undone modulo 2^64, so two different inputs never give the same output.
// Changing a constant or a shift changes every draw for a given seed.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The cast to unsigned char keeps bytes above 127 from being sign-extended, so a name hashes alike
// whether char is signed or not.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

// The name a draw is keyed on: a lot's draws never coincide with a part's.
std::string draw_name(const toleranced_parameter& p) { return p.tol.lot.empty() ? "part:" + p.name : "lot:" + p.tol.lot; }

}  // namespace

parsed<tolerance> parse_tolerance(std::string_view text, const number_reader& number) {
  text_cursor at{text};
  tolerance tol;
  std::string error;
  // The prefix is optional and changes nothing in the result. "tol=gauss(5%, 3) lot=A" ends as
  // shape gauss, relative 0.05, sigmas 3 and lot "A".
  bool named = at.take("tol");
  if (named && !at.take("=")) return parse_error<tolerance>(fmt::format("'{}': tol wants '=' and an amount", text));
  if (at.take("gauss")) {
    tol.shape = spread::gauss;
    if (!at.take("(")) return parse_error<tolerance>(fmt::format("'{}': gauss wants '(' after it", text));
    auto fraction = amount(at.word(), number, error);
    if (!fraction) return parse_error<tolerance>(fmt::format("'{}': {}", text, error));
    tol.relative = *fraction;
    if (at.take(",")) {
      auto w = at.word();
      auto sigmas = number(w);
      // A tolerance is stated at 0.1 to 10 sigma; outside that the sigma is
      // a misprint (gauss(5%, 1e-300) would draw parts at 10^301 of nominal).
      if (!sigmas || !(*sigmas >= 0.1 && *sigmas <= 10.0))
        return parse_error<tolerance>(
            fmt::format("'{}': the sigma count '{}' is not a number from 0.1 to 10", text, w));
      tol.sigmas = *sigmas;
    }
    if (!at.take(")")) return parse_error<tolerance>(fmt::format("'{}': gauss( is not closed", text));
  } else {
    auto w = at.word();
    if (w.empty()) return parse_error<tolerance>(fmt::format("'{}': no tolerance given", text));
    auto fraction = amount(w, number, error);
    if (!fraction) return parse_error<tolerance>(fmt::format("'{}': {}", text, error));
    tol.relative = *fraction;
  }
  if (at.take("lot")) {
    if (!at.take("=")) return parse_error<tolerance>(fmt::format("'{}': lot wants '=' and a name", text));
    // The name ends at a blank, comma or parenthesis, so "lot=A,B" yields the lot "A" and leaves
    // ",B" to be refused below.
    tol.lot = std::string(at.word());
    if (tol.lot.empty()) return parse_error<tolerance>(fmt::format("'{}': the lot has no name", text));
  }
  at.skip_blanks();
  if (!at.rest.empty()) return parse_error<tolerance>(fmt::format("'{}': '{}' is out of place", text, at.rest));
  return {tol, {}};
}

// Mixing after each xor keeps the arguments from cancelling out: a plain seed ^ run would give
// seed 1, run 2 and seed 2, run 1 the same value, 3.
random_stream::random_stream(std::uint64_t seed, std::int64_t run, std::string_view name)
    : key_(splitmix64(splitmix64(splitmix64(seed) ^ static_cast<std::uint64_t>(run)) ^ fnv1a(name))) {}

double random_stream::uniform() {
  // The counter is raised before use, so number k of a stream depends on the key and k alone.
  std::uint64_t bits = splitmix64(key_ + 0x9e3779b97f4a7c15ULL * ++counter_);
  // Dropping 11 bits leaves an integer below 2^53, which a double holds exactly; the largest
  // result is 1 - 2^-53.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

// Takes two uniform numbers per call and keeps no second variate, so the counter is the stream's
// whole changing state.
double random_stream::normal() {
  double u1 = 1.0 - uniform();  // in (0, 1]: the logarithm stays finite
  double u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

double relative_deviation(const tolerance& tol, std::uint64_t seed, std::int64_t run, std::string_view name) {
  random_stream stream(seed, run, name);
  // With relative 0.05, a uniform number of 0.75 gives 0.05 * 0.5 = 0.025. The Gaussian branch has
  // no such bound: its deviation can exceed relative.
  if (tol.shape == spread::uniform) return tol.relative * (2.0 * stream.uniform() - 1.0);
  return tol.relative / tol.sigmas * stream.normal();
}

std::string check_parameters(std::span<const toleranced_parameter> parameters) {
  std::set<std::string> names;
  std::map<std::string, const toleranced_parameter*> lots;
  for (const auto& p : parameters) {
    if (!names.insert(p.name).second) return fmt::format("the parameter '{}' has two tolerances", p.name);
    if (p.tol.lot.empty()) continue;
    auto [first, added] = lots.emplace(p.tol.lot, &p);
    // Comparing with the lot's first member is enough, since equality with it makes all members
    // equal to one another.
    if (!added && !(first->second->tol == p.tol))
      return fmt::format("'{}' and '{}' share the lot '{}' but not its tolerance", first->second->name, p.name,
                         p.tol.lot);
  }
  return {};
}

// A deviation of 0.025 turns a nominal of 100 into 102.5, while a nominal of 0 stays 0 under any
// tolerance.
std::vector<double> draw(std::span<const toleranced_parameter> parameters, std::uint64_t seed, std::int64_t run) {
  std::vector<double> values;
  values.reserve(parameters.size());
  for (const auto& p : parameters)
    values.push_back(p.nominal * (1.0 + relative_deviation(p.tol, seed, run, draw_name(p))));
  return values;
}

}  // namespace capfront::analysis
