#include "scheduler.h"

#include "continuous_states.h"
#include "logged_units.h"
#include "run_order.h"
#include "sample_clock.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace capfront::blocks {
namespace {

// Row capacity for the logged signals, so that logging allocates nothing
// while the diagram runs (bounded, in case of a very long run).
size_t expected_rows(const model& m, const block_schedule& s, const std::vector<char>& logged_rate) {
  double rows = 1.0;
  for (size_t r = 0; r < s.rates.size(); ++r)
    if (logged_rate[r]) rows += std::floor((m.stop_time - s.rates[r].offset) / s.rates[r].period) + 1.0;
  return size_t(std::min(rows / m.decimation + 2.0, 5e7));
}

// Reserves a logged column; a long one is faulted in by 2 MiB pages where
// the system offers them, not by thousands of 4 KiB ones during the run.
void reserve_column(std::vector<double>& column, size_t rows) {
  column.reserve(rows);
  constexpr uintptr_t huge_page = uintptr_t(1) << 21;
  const auto begin = (reinterpret_cast<uintptr_t>(column.data()) + huge_page - 1) & ~(huge_page - 1);
  const auto end = reinterpret_cast<uintptr_t>(column.data() + column.capacity()) & ~(huge_page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The logged signals: the table's columns, reserved before the run, and
// where each logged value goes, so that a row is appended as add_row would,
// without gathering the values first.
class signal_log {
 public:
  signal_log(output::signal_table& table, const model& m, const block_schedule& s,
             const std::function<void(output::signal_table&)>& opened);
  // Whether the instant gives a row: a logged rate is due, or the constants
  // the log reads have just been evaluated.
  bool logs(const std::vector<char>& due, bool constants_due) const {
    bool now = logs_constant_ && constants_due;
    for (size_t r = 0; r < due.size() && !now; ++r) now = due[r] && logged_rate_[r];
    return now;
  }
  // Appends the row of time t, or skips it as the decimation says.
  void append(double t) {
    if (columns_.empty() || --rows_to_next_log_ != 0) return;
    rows_to_next_log_ = decimation_;
    table_->x.push_back(t);
    for (const logged_column& c : columns_) {
      c.re->push_back(c.value->real());
      if (c.im) c.im->push_back(c.value->imag());
    }
    table_->row_appended();
  }

 private:
  struct logged_column {
    const signal_value* value;
    std::vector<double>* re;
    std::vector<double>* im;  // null for a real signal
  };
  output::signal_table* table_;
  std::vector<logged_column> columns_;
  std::vector<char> logged_rate_;  // per rate: whether a logged signal's block runs at it
  bool logs_constant_ = false;    // whether a logged signal's block is constant
  long decimation_;
  long rows_to_next_log_ = 1;  // counts the decimation down
};

signal_log::signal_log(output::signal_table& table, const model& m, const block_schedule& s,
                       const std::function<void(output::signal_table&)>& opened)
    : table_(&table), logged_rate_(s.rates.size() + 1, 0), decimation_(m.decimation) {
  // One more rate than planned, for a diagram of constants only.
  table.title = m.title;
  std::vector<const signal_value*> values;
  for (const auto& l : m.logged) {
    table.signals.push_back({l.name, s.output_complex[size_t(l.source.node)][size_t(l.source.port)], {}, {}});
    values.push_back(m.nodes[size_t(l.source.node)]->output(l.source.port));
    const int r = s.rate_of[size_t(l.source.node)];
    if (r < 0) logs_constant_ = true;
    else logged_rate_[size_t(r)] = 1;
  }
  describe_logged(table, m, s);
  if (opened) opened(table);
  const size_t rows = table.rows_to_hold(expected_rows(m, s, logged_rate_));
  reserve_column(table.x, rows);
  for (auto& sig : table.signals) {
    reserve_column(sig.re, rows);
    if (sig.complex) reserve_column(sig.im, rows);
  }
  for (size_t k = 0; k < values.size(); ++k) {
    auto& sig = table.signals[k];
    columns_.push_back({values[k], &sig.re, sig.complex ? &sig.im : nullptr});
  }
}

// The rates the clock counts, and how far apart two times may lie and still
// be one instant.
struct rate_plan {
  std::vector<sample_rate> rates;
  std::vector<char> continuous;  // per rate: that of the continuous blocks
  double tolerance;
};

rate_plan plan_rates(const model& m, const block_schedule& s) {
  rate_plan plan;
  for (const auto& r : s.rates) plan.rates.push_back({r.period, r.offset});
  if (plan.rates.empty()) plan.rates.push_back({m.stop_time > 0.0 ? m.stop_time : 1.0, 0.0});  // only constant blocks
  double smallest = plan.rates[0].period;
  for (const auto& r : plan.rates) smallest = std::min(smallest, r.period);
  // Instants come from integer counts, so they are exact multiples; the
  // tolerance only absorbs a stop or change time written in decimal.
  plan.tolerance = 1e-9 * smallest;
  plan.continuous.assign(plan.rates.size(), 0);
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (s.resolved[i].period == 0.0 && s.rate_of[i] >= 0) plan.continuous[size_t(s.rate_of[i])] = 1;
  return plan;
}

// Blocks in sorted order with their rate (-1 constant); `timed` leaves the
// constant ones out, for the instants at which they are not due, and
// `updated` holds those with discrete memory. `stateful` own continuous
// states; `between` run at the solver's times.
struct scheduled {
  diagram_node* node;
  int rate;
};
struct block_lists {
  std::vector<scheduled> all, timed, updated;
  std::vector<diagram_node*> timed_nodes;  // those of `timed`, for an instant at which all are due
  std::vector<diagram_node*> stateful, between;
};

block_lists list_blocks(const model& m, const block_schedule& s) {
  block_lists lists;
  for (int i : run_order(m, s)) {
    diagram_node* node = m.nodes[size_t(i)].get();
    const int rate = s.rate_of[size_t(i)];
    lists.all.push_back({node, rate});
    if (rate >= 0) {
      lists.timed.push_back(lists.all.back());
      lists.timed_nodes.push_back(node);
    }
    if (node->has_update()) lists.updated.push_back(lists.all.back());
    if (node->continuous_states() > 0) lists.stateful.push_back(node);
    if (s.resolved[size_t(i)].period == 0.0 && node->runs_between_instants()) lists.between.push_back(node);
  }
  return lists;
}

// The instants of the diagram one after the other: which rates are due at
// each, and the time each due rate's blocks see (offset + n·period of
// their own rate, which may differ in the last bit from the instant's).
class instant_clock {
 public:
  explicit instant_clock(const std::vector<sample_rate>& rates)
      : clock_(rates),  // plan_schedule has checked the rates
        rates_(rates),
        one_rate_(rates.size() == 1),
        due_(rates.size(), 0),
        rate_time_(rates.size(), 0.0) {
    // With one rate there is nothing to merge: its instants are the clock's
    // hit times, taken one by one, and the rate is due at every one.
    if (one_rate_) due_[0] = 1;
  }

  // The next instant; throws sample_time_error past the last countable hit.
  double next() {
    if (one_rate_) {
      // offset + n·period as hit_time gives it, without its checks on every hit.
      if (next_hit_ >= max_hits) (void)clock_.hit_time(0, next_hit_);  // throws past the last countable hit
      return rate_time_[0] = rates_[0].offset + double(next_hit_++) * rates_[0].period;
    }
    const sample_clock::instant& now = clock_.next();
    std::fill(due_.begin(), due_.end(), 0);
    for (size_t r : now.rates) {
      due_[r] = 1;
      rate_time_[r] = clock_.hit_time(r, clock_.hits(r) - 1);
    }
    return now.time;
  }
  // With continuous states the continuous rate's blocks run at every
  // instant, where the states are known: rate r is due at t.
  void make_due(size_t r, double t) {
    due_[r] = 1;
    rate_time_[r] = t;
  }
  // Whether every rate is due, each at the instant's own time (one rate).
  bool all_due() const { return one_rate_; }
  const std::vector<char>& due() const { return due_; }
  bool due(int rate) const { return due_[size_t(rate)]; }
  double rate_time(int rate) const { return rate_time_[size_t(rate)]; }

 private:
  sample_clock clock_;
  std::vector<sample_rate> rates_;
  bool one_rate_;
  int64_t next_hit_ = 0;
  std::vector<char> due_;
  std::vector<double> rate_time_;  // each due rate's own offset + n·period
};

// Runs the blocks of `list` due at the instant t (a constant one is due
// whenever it is listed), counting each hit as it completes.
void run_due_blocks(const std::vector<scheduled>& list, const instant_clock& clock, double t, long& hits) {
  for (const scheduled& b : list) {
    if (b.rate < 0) {
      b.node->hit(t);
      ++hits;
    } else if (clock.due(b.rate)) {
      b.node->hit(clock.rate_time(b.rate));
      ++hits;
    }
  }
}

}  // namespace

run_result run_diagram(model& m, const block_schedule& s, const std::function<void(double)>& progress,
                       const std::function<void(output::signal_table&)>& opened) {
  run_result result;
  signal_log log(result.table, m, s, opened);
  const rate_plan plan = plan_rates(m, s);
  block_lists blocks = list_blocks(m, s);
  continuous_states states(std::move(blocks.stateful), std::move(blocks.between), m.solver);
  const bool integrating = states.size() > 0;
  instant_clock clock(plan.rates);
  size_t next_change = 0;
  const size_t changes = m.changes.size();
  bool constants_due = true;
  for (;;) {
    double t = 0.0;
    try {
      t = clock.next();
    } catch (const sample_time_error& e) {
      const double reached = result.end_time;
      throw run_stopped(e.what(), std::move(result), reached);
    }
    if (t > m.stop_time + plan.tolerance) break;
    try {
      bool jump = constants_due;  // the continuous states' inputs may jump here
      if (integrating) {
        states.advance(t);
        for (size_t r = 0; r < plan.rates.size(); ++r) {
          jump = jump || (clock.due()[r] && !plan.continuous[r]);
          if (plan.continuous[r]) clock.make_due(r, t);
        }
      }
      while (next_change < changes && m.changes[next_change].time <= t + plan.tolerance) {
        m.changes[next_change++].apply();
        constants_due = jump = true;
      }
      if (!constants_due && clock.all_due()) {
        // The usual instant: the timed blocks all run, each at t.
        for (diagram_node* node : blocks.timed_nodes) {
          node->hit(t);
          ++result.hits;
        }
      } else {
        run_due_blocks(constants_due ? blocks.all : blocks.timed, clock, t, result.hits);
      }
      for (const scheduled& b : blocks.updated)
        if (b.rate < 0 || clock.due(b.rate)) b.node->update();
      if (jump && integrating) states.restart();
    } catch (const run_error& e) {
      throw run_stopped(fmt::format("at t = {}: {}", t, e.what()), std::move(result), t);
    }
    if (log.logs(clock.due(), constants_due)) log.append(t);
    constants_due = false;
    result.end_time = t;
    if ((++result.instants & 1023) == 0 && progress) progress(t);
  }
  return result;
}

}  // namespace capfront::blocks
