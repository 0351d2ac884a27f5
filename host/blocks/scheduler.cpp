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

}  // namespace

run_result run_diagram(model& m, const block_schedule& s, const std::function<void(double)>& progress,
                       const std::function<void(output::signal_table&)>& opened) {
  run_result result;
  output::signal_table& table = result.table;
  table.title = m.title;
  std::vector<const signal_value*> logged_values;
  std::vector<char> logged_rate(s.rates.size() + 1, 0);  // one more for a diagram of constants only
  bool logs_constant = false;
  for (const auto& l : m.logged) {
    table.signals.push_back({l.name, s.output_complex[size_t(l.source.node)][size_t(l.source.port)], {}, {}});
    logged_values.push_back(m.nodes[size_t(l.source.node)]->output(l.source.port));
    const int r = s.rate_of[size_t(l.source.node)];
    if (r < 0) logs_constant = true;
    else logged_rate[size_t(r)] = 1;
  }
  describe_logged(table, m, s);
  if (opened) opened(table);
  const size_t rows = table.rows_to_hold(expected_rows(m, s, logged_rate));
  reserve_column(table.x, rows);
  for (auto& sig : table.signals) {
    reserve_column(sig.re, rows);
    if (sig.complex) reserve_column(sig.im, rows);
  }
  // Where each logged value goes, so that a row is appended as add_row
  // would, without gathering the values first.
  struct logged_column {
    const signal_value* value;
    std::vector<double>* re;
    std::vector<double>* im;  // null for a real signal
  };
  std::vector<logged_column> columns;
  for (size_t k = 0; k < logged_values.size(); ++k) {
    auto& sig = table.signals[k];
    columns.push_back({logged_values[k], &sig.re, sig.complex ? &sig.im : nullptr});
  }

  std::vector<sample_rate> rates;
  for (const auto& r : s.rates) rates.push_back({r.period, r.offset});
  if (rates.empty()) rates.push_back({m.stop_time > 0.0 ? m.stop_time : 1.0, 0.0});  // only constant blocks
  double smallest = rates[0].period;
  for (const auto& r : rates) smallest = std::min(smallest, r.period);
  // Instants come from integer counts, so they are exact multiples; the
  // tolerance only absorbs a stop or change time written in decimal.
  const double tolerance = 1e-9 * smallest;

  // Blocks in sorted order with their rate (-1 constant); `timed` leaves
  // the constant ones out, for the instants at which they are not due, and
  // `updated` holds those with discrete memory.
  struct scheduled {
    diagram_node* node;
    int rate;
  };
  std::vector<scheduled> all, timed, updated;
  std::vector<diagram_node*> stateful, between;
  for (int i : run_order(m, s)) {
    diagram_node* node = m.nodes[size_t(i)].get();
    const int rate = s.rate_of[size_t(i)];
    all.push_back({node, rate});
    if (rate >= 0) timed.push_back(all.back());
    if (node->has_update()) updated.push_back(all.back());
    if (node->continuous_states() > 0) stateful.push_back(node);
    if (s.resolved[size_t(i)].period == 0.0 && node->runs_between_instants()) between.push_back(node);
  }
  // With continuous states, the continuous rate's blocks run at every
  // instant of the diagram, where the states are known.
  continuous_states states(std::move(stateful), std::move(between), m.solver);
  const bool integrating = states.size() > 0;
  std::vector<char> continuous_rate(rates.size(), 0);
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (s.resolved[i].period == 0.0 && s.rate_of[i] >= 0) continuous_rate[size_t(s.rate_of[i])] = 1;
  std::vector<char> due(rates.size(), 0);
  std::vector<double> rate_time(rates.size(), 0.0);  // each due rate's own offset + n·period
  size_t next_change = 0;
  const size_t changes = m.changes.size();
  bool constants_due = true;
  long rows_to_next_log = 1;  // counts the decimation down

  sample_clock clock(rates);  // plan_schedule has checked the rates
  // With one rate there is nothing to merge: its instants are the clock's
  // hit times, taken one by one, and the rate is due at every one.
  const bool one_rate = rates.size() == 1;
  int64_t next_hit = 0;
  if (one_rate) due[0] = 1;
  for (;;) {
    double t = 0.0;
    try {
      if (one_rate) {
        // offset + n·period as hit_time gives it, without its checks on every hit.
        if (next_hit >= max_hits) (void)clock.hit_time(0, next_hit);  // throws past the last countable hit
        t = rate_time[0] = rates[0].offset + double(next_hit++) * rates[0].period;
      } else {
        const sample_clock::instant& now = clock.next();
        t = now.time;
        std::fill(due.begin(), due.end(), 0);
        for (size_t r : now.rates) {
          due[r] = 1;
          rate_time[r] = clock.hit_time(r, clock.hits(r) - 1);
        }
      }
    } catch (const sample_time_error& e) {
      const double reached = result.end_time;
      throw run_stopped(e.what(), std::move(result), reached);
    }
    if (t > m.stop_time + tolerance) break;
    try {
      bool jump = constants_due;  // the continuous states' inputs may jump here
      if (integrating) {
        states.advance(t);
        for (size_t r = 0; r < rates.size(); ++r) {
          jump = jump || (due[r] && !continuous_rate[r]);
          if (continuous_rate[r]) {
            due[r] = 1;
            rate_time[r] = t;
          }
        }
      }
      while (next_change < changes && m.changes[next_change].time <= t + tolerance) {
        m.changes[next_change++].apply();
        constants_due = jump = true;
      }
      for (const scheduled& b : constants_due ? all : timed) {
        if (b.rate < 0) {
          b.node->hit(t);
          ++result.hits;
        } else if (due[size_t(b.rate)]) {
          b.node->hit(rate_time[size_t(b.rate)]);
          ++result.hits;
        }
      }
      for (const scheduled& b : updated)
        if (b.rate < 0 || due[size_t(b.rate)]) b.node->update();
      if (jump && integrating) states.restart();
    } catch (const run_error& e) {
      throw run_stopped(fmt::format("at t = {}: {}", t, e.what()), std::move(result), t);
    }
    bool log_now = logs_constant && constants_due;
    for (size_t r = 0; r < rates.size() && !log_now; ++r) log_now = due[r] && logged_rate[r];
    if (log_now && !columns.empty() && --rows_to_next_log == 0) {
      rows_to_next_log = m.decimation;
      table.x.push_back(t);
      for (const logged_column& c : columns) {
        c.re->push_back(c.value->real());
        if (c.im) c.im->push_back(c.value->imag());
      }
      table.row_appended();
    }
    constants_due = false;
    result.end_time = t;
    if ((++result.instants & 1023) == 0 && progress) progress(t);
  }
  return result;
}

}  // namespace capfront::blocks
