// The transient analysis: SUNDIALS IDA (variable-order BDF) on the circuit's
// DAE with its dense solver and the analytic Jacobian dF/dy + cj dF/dy',
// the components' switching functions as root functions, and stops at the
// corners of PULSE and PWL sources.
#pragma once

#include "analysis.h"
#include "assembly.h"
#include "events.h"
#include "netlist.h"

#include <Eigen/Dense>

#include <functional>
#include <memory>

namespace capfront::circuit {

class ida_run;

// The most rows a transient writes: row k sits at tstart + k tstep, and past
// 2^53 the count k is no longer exact in a double. Rows stream to CSV and
// rawfile files, so a long grid is no memory matter; what a run must keep is
// weighed against the memory budget before it starts.
inline constexpr double max_transient_rows = 9007199254740992.0;

// A transient that owns its integrator: started once, then advanced to one
// instant after another (each a stop that IDA does not step past, as a
// block diagram's sample hits are), the rows of the tstep grid passed to
// `row` on the way. Throws as run_transient does.
class transient_run {
 public:
  transient_run(dae_system& dae, const tran_analysis& tran, run_statistics& stats);
  ~transient_run();
  transient_run(const transient_run&) = delete;
  transient_run& operator=(const transient_run&) = delete;

  // The operating point (or the values given under uic) at t = 0, its row.
  void start(const row_sink& row);
  // Integrates up to t (at most tstop).
  void advance_to(double t, const row_sink& row, const progress_sink& progress = nullptr);
  // After an EXTERNAL source's value changed at time(): the states held,
  // the algebraic unknowns solved again, the integrator restarted there.
  void restart_after_change();
  // Called with every switching event (its time, which instances changed
  // mode and how), as it is counted.
  void on_event(event_sink event);
  double time() const;
  const Eigen::VectorXd& state() const;
  // Adds the integrator's counts to the statistics; once, at the end.
  void finish();

 private:
  std::unique_ptr<ida_run> run_;
};

// Rows at every multiple of tstep from tstart up to tstop (from IDA's
// interpolant), plus two at every switching event: before and after; each
// event also to `events` when given. Throws solver_error, or circuit_error
// for a grid of more than max_transient_rows.
void run_transient(dae_system& dae, const tran_analysis& tran, const row_sink& row, const progress_sink& progress,
                   run_statistics& stats, const event_sink& events = nullptr);

}  // namespace capfront::circuit
