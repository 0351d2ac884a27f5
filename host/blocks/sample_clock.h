// The sample clock of a block diagram. Each discrete rate counts its hits as
// integers, and hit n of a rate is at offset + n·period, computed from n
// afresh (a running sum of periods would drift). Rates are laid on one
// integer grid of base ticks, so hits of two rates that are the same instant
// in exact arithmetic (0.1 + 2·0.25 and 6·0.1) are merged into one instant
// even where their doubles differ in the last bit.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace capfront::blocks {

struct sample_time_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct sample_rate {
  double period;
  double offset = 0.0;
};

// A rate counts hits 0 .. max_hits - 1: past 2^53 the hit number is no
// longer exact as a double.
inline constexpr int64_t max_hits = int64_t(1) << 53;

// What is wrong with a discrete rate (period finite and positive, offset
// finite with 0 <= offset < period, every countable hit finite), or empty.
std::string rate_fault(double period, double offset);

// What is wrong with a block's declared sample time, or empty: a discrete
// rate as above, or INHERITED (-1) or CONTINUOUS (0) with offset 0.
std::string sample_time_fault(double period, double offset);

class sample_clock {
 public:
  // Throws sample_time_error for a rate that rate_fault refuses, or for rates
  // with no common base tick (period ratios that are no fraction with a
  // denominator up to a million).
  explicit sample_clock(std::vector<sample_rate> rates);

  size_t num_rates() const { return rates_.size(); }
  const sample_rate& rate(size_t r) const { return rates_[r].rate; }

  // offset + n·period of rate r, for 0 <= n < max_hits.
  double hit_time(size_t r, int64_t n) const;

  // Hits of rate r taken so far by next().
  int64_t hits(size_t r) const { return rates_[r].next_hit; }

  struct instant {
    double time;               // the time of the fastest rate due (ties: lowest index)
    std::vector<size_t> rates;  // the rates due, in ascending index
  };
  // The next instant at which one rate or more is due; those rates move on
  // to their next hit. Throws sample_time_error past the last countable hit.
  // The result stays valid until the next call (no allocation per hit).
  const instant& next();

 private:
  struct counted_rate {
    sample_rate rate;
    int64_t period_ticks, offset_ticks;
    int64_t next_hit = 0;
  };
  int64_t tick_of(const counted_rate& r) const;
  std::vector<counted_rate> rates_;
  instant current_{0.0, {}};
};

}  // namespace capfront::blocks
