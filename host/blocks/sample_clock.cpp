/*
 * Checks sample rates, lays them on a common grid of integer ticks and steps through their hits in
 * time order. The constructor writes each period and offset as a fraction of the shortest period
 * and scales them all to the least common denominator. From then on next() decides which rates
 * coincide by comparing integer ticks, while the times it reports are computed in doubles from the
 * hit number. The only state that moves is each rate's hit counter and the reused current instant.
 */
#include "sample_clock.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

namespace capfront::blocks {
namespace {

constexpr double largest_denominator = 1e6;
// Periods written in decimal differ from exact fractions of one another by
// a few units in the last place of their ratio.
constexpr double ratio_tolerance = 1e-12;

struct fraction {
  int64_t numerator, denominator;
};

// The first continued-fraction convergent of q > 0 that matches it, or
// nothing when none with a denominator up to a million does.
bool as_fraction(double q, fraction& out) {
  // h1/k1 and h2/k2 are the last two convergents, seeded so that the first step gives floor(q)/1.
  // For q = 2.5 that is 2/1, which misses; the rest 0.5 gives x = 2, then (2*2+1)/(2*1+0) = 5/2,
  // which matches.
  double h1 = 1, h2 = 0, k1 = 0, k2 = 1, x = q;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(x);
    const double h = a * h1 + h2, k = a * k1 + k2;
    // Tested before the casts below, so both numbers are whole doubles that int64_t holds exactly.
    if (k > largest_denominator || h > double(max_hits)) return false;
    if (std::fabs(h / k - q) <= ratio_tolerance * q) {
      out = {int64_t(h), int64_t(k)};
      return true;
    }
    const double rest = x - a;
    if (rest <= 0) return false;
    x = 1.0 / rest;
    h2 = h1, h1 = h, k2 = k1, k1 = k;
  }
  return false;
}

}  // namespace

namespace {

std::string fault(double period, double offset, std::string_view why) {
  return fmt::format("sample time {} (offset {}): {}", period, offset, why);
}

}  // namespace

std::string rate_fault(double period, double offset) {
  if (!std::isfinite(period) || period <= 0.0) return fault(period, offset, "the period must be a finite number above 0");
  if (!std::isfinite(offset) || offset < 0.0 || offset >= period)
    return fault(period, offset, "the offset must be finite, from 0 up to but not including the period");
  // Hit times grow with n, so testing the last one covers them all.
  if (!std::isfinite(offset + double(max_hits - 1) * period))
    return fault(period, offset, "its hits reach infinity before hit 2^53, the last the clock counts");
  return {};
}

std::string sample_time_fault(double period, double offset) {
  if (period == -1.0 || period == 0.0)
    return offset == 0.0 ? std::string() : fault(period, offset, "an inherited or continuous sample time takes offset 0");
  if (period < 0.0) return fault(period, offset, "a sample time is -1 (inherited), 0 (continuous) or a period above 0");
  return rate_fault(period, offset);
}

sample_clock::sample_clock(std::vector<sample_rate> rates) {
  // All rates are checked before any division, so `shortest` is finite and above 0.
  for (const auto& r : rates)
    if (auto fault = rate_fault(r.period, r.offset); !fault.empty()) throw sample_time_error(fault);
  if (rates.empty()) return;
  const double shortest =
      std::min_element(rates.begin(), rates.end(), [](auto& a, auto& b) { return a.period < b.period; })->period;

  // Every period and offset as a fraction of the shortest period; the base
  // tick is the shortest period over the least common denominator.
  std::vector<std::pair<fraction, fraction>> parts;
  int64_t common = 1;
  auto part = [&](double value) {
    fraction f{0, 1};
    if (value != 0.0 && !as_fraction(value / shortest, f))
      throw sample_time_error(fmt::format(
          "the sample times {} and {} have no common base step (their ratio is no fraction of whole numbers "
          "up to a million)",
          value, shortest));
    // Periods 0.25 and 0.1 have the ratios 5/2 and 1/1 to the shortest, so common is 2, the tick
    // is 0.05 and the periods are 5 and 2 ticks. An offset of 0.1 on the first is 2 ticks, which
    // puts its hit 2 at 2 + 2*5 = 12, the same tick as hit 6 of the second.
    common = std::lcm(common, f.denominator);
    // The lcm cannot overflow before this test: common was at most 1e12 and a denominator is at
    // most 1e6, so the result is at most 1e18.
    if (common > int64_t(largest_denominator) * int64_t(largest_denominator))
      throw sample_time_error("the sample times have no common base step a run can count in");
    return f;
  };
  for (const auto& r : rates) parts.emplace_back(part(r.period), part(r.offset));

  // A second pass, since common is final only once every rate has been read; it is a multiple of
  // each denominator, so the divisions are exact.
  for (size_t i = 0; i < rates.size(); ++i) {
    const auto [p, o] = parts[i];
    int64_t period_ticks = 0, offset_ticks = 0;
    if (__builtin_mul_overflow(p.numerator, common / p.denominator, &period_ticks) ||
        __builtin_mul_overflow(o.numerator, common / o.denominator, &offset_ticks))
      throw sample_time_error(
          fmt::format("the sample times {} and {} are too far apart to count on one clock", rates[i].period, shortest));
    rates_.push_back({rates[i], period_ticks, offset_ticks});
  }
}

double sample_clock::hit_time(size_t r, int64_t n) const {
  const sample_rate& rate = rates_.at(r).rate;
  if (n < 0 || n >= max_hits) throw sample_time_error(fmt::format("hit {} lies outside the clock's count", n));
  return rate.offset + double(n) * rate.period;
}

int64_t sample_clock::tick_of(const counted_rate& r) const {
  int64_t ticks = 0;
  // The count is tested as well as the overflow, because with few ticks per period hit 2^53 would
  // still fit in int64_t.
  if (r.next_hit >= max_hits || __builtin_mul_overflow(r.next_hit, r.period_ticks, &ticks) ||
      __builtin_add_overflow(ticks, r.offset_ticks, &ticks))
    throw sample_time_error(fmt::format("the rate of period {} is past the last hit the clock counts", r.rate.period));
  return ticks;
}

const sample_clock::instant& sample_clock::next() {
  if (rates_.empty()) throw sample_time_error("a clock without rates has no next hit");
  int64_t earliest = INT64_MAX;
  // Every tick is computed before anything changes, so a throw here leaves the counters and the
  // current instant as they were.
  for (const auto& r : rates_) earliest = std::min(earliest, tick_of(r));
  instant& out = current_;
  out.rates.clear();
  size_t fastest = 0;
  for (size_t i = 0; i < rates_.size(); ++i) {
    if (tick_of(rates_[i]) != earliest) continue;
    // The strict comparison keeps the lowest index among equal periods.
    if (out.rates.empty() || rates_[i].rate.period < rates_[fastest].rate.period) fastest = i;
    out.rates.push_back(i);
  }
  out.time = hit_time(fastest, rates_[fastest].next_hit);
  // The counters move only after the time is taken, so the hit just returned for a due rate r is
  // hits(r) - 1.
  for (size_t i : out.rates) ++rates_[i].next_hit;
  return out;
}

}  // namespace capfront::blocks
