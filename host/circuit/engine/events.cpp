/*
 * Finds a state just past a crossing by trying growing steps along the derivative, counts events
 * that pile up at one instant, and turns differences in mode flags into text. The step search asks
 * crossed() at each trial; short_of() tests for the opposite side, and a function exactly at zero
 * satisfies neither. mode_changes() builds the records that describe() joins into one line.
 */
#include "events.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace capfront::circuit {

bool crossed(dae_system& dae, double t, const Eigen::VectorXd& y, std::span<const int> direction) {
  std::vector<double> g(dae.switching_count());
  if (dae.switching(t, y.data(), g.data())) return true;  // the error shows at the next call
  // `direction` needs an entry for each switching function, and 0 skips that function. The negated
  // comparisons make zero and NaN count as not crossed.
  for (std::size_t k = 0; k < g.size(); ++k)
    if ((direction[k] > 0 && !(g[k] > 0.0)) || (direction[k] < 0 && !(g[k] < 0.0))) return false;
  return true;
}

bool short_of(dae_system& dae, double t, const Eigen::VectorXd& y, std::span<const int> direction) {
  std::vector<double> g(dae.switching_count());
  if (dae.switching(t, y.data(), g.data())) return false;  // the error shows at the next call
  for (std::size_t k = 0; k < g.size(); ++k)
    if ((direction[k] > 0 && g[k] < 0.0) || (direction[k] < 0 && g[k] > 0.0)) return true;
  return false;
}

past_state state_past(dae_system& dae, double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp,
                      std::span<const int> direction, double horizon) {
  past_state past{0.0, y};
  // Starts near rounding level and quadruples: at t = 0 the trials are 1e-15, 4e-15, 1.6e-14 s and
  // so on. If none crosses, the last trial is returned; a horizon below the first step gives delta
  // 0 and y itself.
  for (double delta = 1e-15 * std::max(1.0, std::abs(t)); delta <= horizon; delta *= 4.0) {
    past = {delta, y + delta * yp};
    if (crossed(dae, t + delta, past.y, direction)) break;
  }
  return past;
}

void event_guard::record(const dae_system& dae, double t, std::span<const int> found) {
  if (std::abs(t - last_) <= 1e-14 * std::max(1.0, std::abs(t))) {
    // The first event at an instant leaves the count at 0, so with a limit of 10 the twelfth one
    // throws.
    if (++repeats_ > limit) {
      std::string names;
      for (std::size_t k = 0; k < found.size(); ++k)
        if (found[k]) names += (names.empty() ? "" : ", ") + dae.switching_owner(static_cast<int>(k)).name;
      throw solver_error("transient: " + names + " switched more than " + std::to_string(limit) +
                         " times at t = " + fmt::format("{:.9g}", t) + " s without settling");
    }
  } else {
    repeats_ = 0;
  }
  // Updated on both paths, so closeness is measured from the preceding event, not from the first
  // of a run.
  last_ = t;
}

namespace {

std::string mode_text(const component_binding& b, std::span<const std::int32_t> flags) {
  // The first match wins and an empty pattern matches any flags, so entries listed after an empty
  // one are not reached.
  for (const auto& [pattern, name] : b.mode_names)
    if (pattern.empty() || std::equal(pattern.begin(), pattern.end(), flags.begin(), flags.end())) return name;
  std::string digits = "mode ";
  for (const auto flag : flags) digits += std::to_string(flag);
  return digits;
}

}  // namespace

std::vector<mode_change> mode_changes(const circuit& c, std::span<const std::int32_t> before,
                                      std::span<const std::int32_t> after) {
  std::vector<mode_change> out;
  std::size_t at = 0;
  for (const auto& b : c.components) {
    const auto n = static_cast<std::size_t>(b.instance->mode_count());
    // Spans too short for the next instance end the walk; an empty `before` therefore reports no
    // change.
    if (at + n > before.size() || at + n > after.size()) break;
    const auto was = before.subspan(at, n), is = after.subspan(at, n);
    if (!std::equal(was.begin(), was.end(), is.begin())) out.push_back({b.name, mode_text(b, was), mode_text(b, is)});
    at += n;
  }
  return out;
}

std::string describe(const switching_event& event, std::string_view between) {
  std::string text;
  for (const auto& m : event.changes) {
    text += (text.empty() ? "" : ", ") + m.instance;
    if (m.before != m.after) text += fmt::format("{}{} → {}", between, m.before, m.after);
  }
  return text;
}

}  // namespace capfront::circuit
