#include "transient.h"
#include "consistent_start.h"
#include "events.h"
#include "jacobian_lu.h"
#include "operating_point.h"
#include "source_waveform.h"
#include "vector_ops.h"
#include "start_values.h"

#include <ida/ida.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capfront::circuit {

namespace {

Eigen::Map<Eigen::VectorXd> view(N_Vector v) { return {N_VGetArrayPointer(v), N_VGetLength(v)}; }

// What IDA hands every callback: the system, and which switching functions
// are disarmed (identically zero at a restart), which read as a constant,
// since IDA stops on a root function that is zero at two points in a row.
struct callback_data {
  dae_system* dae;
  double reltol = 0.0;               // IDA's error weights: 1 / (reltol |y_k| + absolute[k])
  const double* absolute = nullptr;
  std::vector<char> disarmed;
  std::string ida_message;  // IDA's own account of its last error
};

void error_callback(int, const char*, const char*, char* message, void* user) {
  try {
    static_cast<callback_data*>(user)->ida_message = message;
  } catch (...) {
  }
}

// A value that is not finite is recoverable: IDA retries the step shorter
// (a trial state too far out for a component), and stops, with the
// instance, the equation and the time kept in error(), only when that
// keeps failing.
int residual_callback(realtype t, N_Vector y, N_Vector yp, N_Vector F, void* user) {
  auto* dae = static_cast<callback_data*>(user)->dae;
  return dae->residual(t, N_VGetArrayPointer(y), N_VGetArrayPointer(yp), N_VGetArrayPointer(F)) ? 1 : 0;
}

int dense_jacobian_callback(realtype t, realtype cj, N_Vector y, N_Vector yp, N_Vector, SUNMatrix J, void* user,
                            N_Vector, N_Vector, N_Vector) {
  auto* dae = static_cast<callback_data*>(user)->dae;
  const int n = dae->size();
  Eigen::Map<Eigen::MatrixXd> matrix(SM_DATA_D(J), n, n);  // column-major, as SUNDIALS stores it
  return dae->jacobian(t, N_VGetArrayPointer(y), N_VGetArrayPointer(yp), cj, matrix) ? 1 : 0;
}

// The pattern is the circuit's own; IDA may have zeroed the index arrays.
int sparse_jacobian_callback(realtype t, realtype cj, N_Vector y, N_Vector yp, N_Vector, SUNMatrix J, void* user,
                             N_Vector, N_Vector, N_Vector) {
  auto* dae = static_cast<callback_data*>(user)->dae;
  const auto& pattern = dae->pattern();
  const int n = dae->size(), nnz = dae->nonzeros();
  std::copy(pattern.outerIndexPtr(), pattern.outerIndexPtr() + n + 1, SM_INDEXPTRS_S(J));
  std::copy(pattern.innerIndexPtr(), pattern.innerIndexPtr() + nnz, SM_INDEXVALS_S(J));
  return dae->jacobian(t, N_VGetArrayPointer(y), N_VGetArrayPointer(yp), cj, std::span<double>(SM_DATA_S(J), nnz)) ? 1
                                                                                                                   : 0;
}

// Our own weights, so that the absolute tolerances can follow the solution's
// scale between steps.
int weight_callback(N_Vector y, N_Vector ewt, void* user) {
  const auto* data = static_cast<callback_data*>(user);
  const double* v = N_VGetArrayPointer(y);
  double* w = N_VGetArrayPointer(ewt);
  for (sunindextype k = 0; k < N_VGetLength(y); ++k) {
    const double tol = data->reltol * std::abs(v[k]) + data->absolute[k];
    if (!(tol > 0.0)) return -1;
    w[k] = 1.0 / tol;
  }
  return 0;
}

int root_callback(realtype t, N_Vector y, N_Vector, realtype* g, void* user) {
  auto* roots = static_cast<callback_data*>(user);
  if (roots->dae->switching(t, N_VGetArrayPointer(y), g)) return -1;
  for (std::size_t k = 0; k < roots->disarmed.size(); ++k)
    if (roots->disarmed[k]) g[k] = 1.0;
  return 0;
}

// netsim's reltol reads as SPICE's: a run shows about the error ngspice
// shows at the same setting (or less), which IDA's error test, local to
// each step, reaches at a thousandth of it.
double local_reltol(const solver_options& o) { return std::max(1e-3 * o.reltol, 1e-13); }

// A row's Newton correction stops when its last change was within the
// error test's tolerance (a thousandth of reltol), or after this many
// iterations (a nonlinear source from a nearby matrix converges in two or
// three); on a linear circuit after the one step that solves it.
constexpr int max_row_iterations = 4;
constexpr double row_converged = 1.0;

// A step that moves time by fewer than this many of its units in the last
// place has met the time's resolution: IDA, cutting the step after each
// failure, goes on taking steps that do not move the time at all. This many
// of them in a row end the run (a value that is not finite just ahead, a
// corner the error test cannot pass).
constexpr double stalled_ulps = 16.0;
constexpr int max_stalled_steps = 5;

struct ida_deleter {
  void operator()(void* mem) const { IDAFree(&mem); }
};

// Two times within this part of the span (or of tstep, for a row's time)
// are one: the horizon just past a switching function's zero where its
// sign is read, and the tolerance of a row's time against a stop's.
constexpr double time_fuzz = 1e-9;
// Corners closer than this part of the span are one stop.
constexpr double hair_of_span = 1e-12;
// A root IDA located early (the solution has not crossed) or late (by more
// than least_lag seconds, or relative_lag of the time) is looked for again,
// at most this many times in a row; a late one by taking the last step
// again in steps of a refine_division-th of it.
constexpr int max_root_retries = 4;
constexpr double least_lag = 1e-14, relative_lag = 1e-11;
constexpr double refine_division = 16.0;
// The first step after an EXTERNAL source's change is the one that would
// have met change_step_share of the error test at first order, within
// least_change_ratio to most_change_ratio of the last such step.
constexpr double change_step_share = 0.7, least_change_ratio = 0.25, most_change_ratio = 4.0;

// The number of tstep intervals from tstart to tstop (the rows less one).
double output_intervals(const tran_analysis& tran) {
  return std::floor((tran.tstop - tran.tstart) / tran.tstep * (1.0 + 1e-12) + 1e-9);
}

// The largest step IDA may take, and what sets it. IDA's first step comes
// from the derivatives at the start, which a sine starting at zero leaves
// at zero, and its step control can run a lightly damped circuit in step
// sizes that swing and get rejected: every sine's period is resolved by at
// least 32 steps.
struct step_bound {
  double step = 0.0;
  double period = std::numeric_limits<double>::infinity();  // the shortest sine's, or infinity
  std::string what;
};

step_bound largest_step(const circuit& c, const tran_analysis& tran) {
  step_bound b;
  std::string sine;
  const auto shorter = [&](const source_spec& drive, const std::string& name) {
    if (const double p = source_period(drive); p < b.period) b.period = p, sine = name;
  };
  for (const auto& v : c.voltage_sources) shorter(v.drive, v.name);
  for (const auto& i : c.current_sources) shorter(i.drive, i.name);
  const double span = tran.tstop - tran.tstart;
  if (tran.tmax) {
    b.step = *tran.tmax;
    b.what = fmt::format("the .tran's tmax of {} s", *tran.tmax);
  } else if (c.options.maxstep) {
    b.step = *c.options.maxstep;
    b.what = fmt::format(".options maxstep={}", *c.options.maxstep);
  } else if (span / 50.0 <= b.period / 32.0) {
    b.step = span / 50.0;
    b.what = "a 50th of the span";
  } else {
    b.step = b.period / 32.0;
    b.what = fmt::format("a 32nd of {}'s period of {} s", sine, b.period);
  }
  return b;
}

}  // namespace

class ida_run {
 public:
  ida_run(dae_system& dae, const tran_analysis& tran, run_statistics& stats)
      : dae_(dae), tran_(tran), stats_(stats), n_(dae.size()) {
    if (SUNContext_Create(nullptr, &context_) != 0) throw solver_error("transient: no SUNDIALS context");
    for (N_Vector* v : {&y_, &yp_, &out_, &id_, &tolerances_, &local_error_, &weights_})
      if (!(*v = N_VNew_Serial(n_, context_))) throw solver_error("transient: no memory for IDA's vectors");
    for (N_Vector v : {y_, yp_, out_, id_, tolerances_, local_error_, weights_}) use_plain_loops(v);
    A_ = dae.sparse() ? SUNSparseMatrix(n_, n_, dae.nonzeros(), CSC_MAT, context_) : SUNDenseMatrix(n_, n_, context_);
    if (!A_) throw solver_error("transient: no memory for the Jacobian");
    solver_ = dae.sparse() ? SUNLinSol_KLU(y_, A_, context_) : SUNLinSol_Dense(y_, A_, context_);
    if (!solver_) throw solver_error("transient: the linear solver could not be created");
    roots_.dae = &dae;
    roots_.disarmed.assign(dae.switching_count(), 0);
  }
  ~ida_run() {
    mem_.reset();
    if (solver_) SUNLinSolFree(solver_);
    if (A_) SUNMatDestroy(A_);
    for (N_Vector v : {y_, yp_, out_, id_, tolerances_, local_error_, weights_})
      if (v) N_VDestroy(v);
    if (context_) SUNContext_Free(&context_);
  }
  ida_run(const ida_run&) = delete;
  ida_run& operator=(const ida_run&) = delete;

  // The start at t = 0 (the operating point, or the given values under
  // uic) with its row; then the integration up to `target`, which is a stop.
  void start_integration(const row_sink& row);
  void advance_to(double target, const row_sink& row, const progress_sink& progress);
  void restart_after_change() {
    consistent_start(dae_, t_, targets_from(dae_.model(), y_now_), y_now_, yp_now_);
    // A switch that the changed source turns over switches at this instant.
    if (settle_modes(t_, y_now_, yp_now_)) count_event(t_);
    restart(t_, y_now_, yp_now_);
    if (change_step_ > 0.0) check(IDASetInitStep(mem_.get(), change_step_), "IDASetInitStep");
    after_change_ = true;
  }
  double time() const { return t_; }
  const Eigen::VectorXd& state() const { return y_now_; }
  // Adds IDA's counts since the last call to the run's statistics.
  void add_statistics();
  event_sink on_event;

 private:
  void check(int flag, const char* what) const {
    if (flag < 0) {
      std::unique_ptr<char, decltype(&free)> name(IDAGetReturnFlagName(flag), &free);
      // A callback that stopped the integrator says why, with the instance
      // and its own time; IDA's account of it would give another time.
      if (!dae_.error().empty())
        throw solver_error(fmt::format("transient: {} ({} stopped: {})", dae_.error(), what, name.get()));
      throw solver_error(fmt::format("transient: {} failed ({}){}", what, name.get(),
                                     roots_.ida_message.empty() ? "" : ": " + roots_.ida_message));
    }
  }
  // The operating point at t (or under uic the values given), made
  // consistent, with the mode flags it sets.
  void initial_state(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp);
  void plan_stops();
  int take_step(double target);
  bool at_corner() const;
  void restart_at_corner(const row_sink& row);
  void end_refining();
  bool at_root(double t_before, const row_sink& row, const progress_sink& progress);
  void step_again_finer(double t_before, double tret);
  void take_event(const past_state& past, const std::vector<state_target>& targets, const Eigen::VectorXd& y_before,
                  const row_sink& row);
  void restart(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp);
  bool settle_modes(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp);
  void set_tolerances();
  void follow_scale(const Eigen::VectorXd& y);
  void emit_until(double t, bool inclusive, const row_sink& row, const Eigen::VectorXd* at_t,
                  const Eigen::VectorXd* rates_at_t = nullptr);
  void skip_rows_at(double t);
  void correct_row(double tout);
  double crossing_lag(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp, std::span<const int> found);
  void learn_change_step();
  void check_progress(double t_before, double t_after);
  // What the flags were at the last event or restart, so that an event
  // says which instances it turned over.
  void note_modes() { modes_seen_ = dae_.modes(); }
  void count_event(double t) {
    ++stats_.events;
    if (!on_event) return;
    auto now = dae_.modes();
    on_event({t, mode_changes(dae_.model(), modes_seen_, now)});
    modes_seen_ = std::move(now);
  }

  dae_system& dae_;
  const tran_analysis tran_;  // a copy: the caller's may be a temporary
  run_statistics& stats_;
  const int n_;
  SUNContext context_ = nullptr;
  N_Vector y_ = nullptr, yp_ = nullptr, out_ = nullptr, id_ = nullptr, tolerances_ = nullptr;
  N_Vector local_error_ = nullptr, weights_ = nullptr;
  SUNMatrix A_ = nullptr;
  SUNLinearSolver solver_ = nullptr;
  std::unique_ptr<void, ida_deleter> mem_;
  callback_data roots_;
  Eigen::VectorXd row_buffer_, row_rates_, row_y_, row_yp_, row_correction_, row_residual_;
  // The Newton matrix the rows are corrected with: made at the first row
  // after each step, reused by the others (by later steps' too on a linear
  // circuit).
  std::unique_ptr<jacobian_lu> row_lu_;
  bool row_lu_current_ = false;
  double row_lu_step_ = 0.0;  // the step whose cj = 1 / h it was made with
  bool has_algebraic_ = false;
  long row_residuals_ = 0, row_jacobians_ = 0;  // the rows' own, for the statistics
  double maxstep_ = 0.0;
  double first_step_ = 0.0;  // the start's first step, which a restart at an event or corner takes again
  // The first step after a change of an EXTERNAL source, learnt from the
  // last such restart, and whether the step just taken is that first one.
  double change_step_ = 0.0;
  bool after_change_ = false;
  Eigen::VectorXd base_tolerance_, peak_;  // vntol or abstol, and the largest |y| so far
  // Where the integration stands, and what it carries from one advance to the next.
  std::vector<double> stops_;  // the sources' corners, then the end
  double hair_ = 0.0;
  double t_ = 0.0;
  Eigen::VectorXd y_now_, yp_now_;
  std::vector<int> found_;
  std::vector<std::int32_t> modes_seen_;
  event_guard guard_;
  int early_roots_ = 0;
  int stalled_steps_ = 0;
  bool refining_ = false;
  double refine_until_ = 0.0;
  std::size_t next_stop_ = 0;
  long next_row_ = 0;
  long last_row_ = 0;
};

void ida_run::add_statistics() {
  if (!mem_) return;  // failed before the integrator began
  long steps = 0, fails = 0, conv = 0, jacs = 0, res = 0, lres = 0;
  check(IDAGetNumSteps(mem_.get(), &steps), "IDAGetNumSteps");
  check(IDAGetNumErrTestFails(mem_.get(), &fails), "IDAGetNumErrTestFails");
  check(IDAGetNumNonlinSolvConvFails(mem_.get(), &conv), "IDAGetNumNonlinSolvConvFails");
  check(IDAGetNumJacEvals(mem_.get(), &jacs), "IDAGetNumJacEvals");
  check(IDAGetNumResEvals(mem_.get(), &res), "IDAGetNumResEvals");
  check(IDAGetNumLinResEvals(mem_.get(), &lres), "IDAGetNumLinResEvals");
  stats_.steps += steps;
  stats_.rejected += fails + conv;
  stats_.jacobians += jacs;
  stats_.residual_calls += res + lres + row_residuals_;
  stats_.jacobians += row_jacobians_;
  row_residuals_ = row_jacobians_ = 0;
}

// Reads the mode flags for the state at a restart: just past t wherever a
// switching function is zero at t (disarming one that stays zero), from the
// state itself elsewhere, which catches a crossing that fell on a source's
// corner. Makes y, y' consistent again if any flag changed; whether one did.
bool ida_run::settle_modes(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp) {
  const int ns = dae_.switching_count();
  if (ns == 0) return false;
  std::vector<double> g(ns), ahead(ns);
  const double horizon = time_fuzz * (tran_.tstop - tran_.tstart);
  const Eigen::VectorXd further = y + horizon * yp;
  if (dae_.switching(t, y.data(), g.data()) || dae_.switching(t + horizon, further.data(), ahead.data()))
    throw solver_error("transient: " + dae_.error());
  std::vector<int> direction(ns, 0);
  bool at_zero = false;
  for (int k = 0; k < ns; ++k) {
    roots_.disarmed[k] = g[k] == 0.0 && ahead[k] == 0.0;
    if (g[k] == 0.0 && ahead[k] != 0.0) direction[k] = ahead[k] > 0.0 ? 1 : -1, at_zero = true;
  }
  const Eigen::VectorXd state = at_zero ? state_past(dae_, t, y, yp, direction, horizon).y : y;
  if (!dae_.update_modes(t, state.data(), true)) return false;
  consistent_start(dae_, t, targets_from(dae_.model(), y), y, yp);
  return true;
}

// How far past its zero each located switching function already is on the
// solution y, y' at t, in seconds (g / g'): the lag of a located root.
double ida_run::crossing_lag(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp,
                             std::span<const int> found) {
  const int ns = dae_.switching_count();
  std::vector<double> g(ns), ahead(ns);
  const double delta = time_fuzz * (tran_.tstop - tran_.tstart);
  const Eigen::VectorXd further = y + delta * yp;
  if (dae_.switching(t, y.data(), g.data()) || dae_.switching(t + delta, further.data(), ahead.data()))
    throw solver_error("transient: " + dae_.error());
  double lag = 0.0;
  for (int k = 0; k < ns; ++k) {
    const double slope = (ahead[k] - g[k]) / delta;
    if (found[k] != 0 && slope != 0.0) lag = std::max(lag, g[k] / slope);
  }
  return lag;
}

// A restart begins at first order, whose error grows as the step squared:
// the step that would have met 70 % of the error test, had it been taken, is
// where the next restart after a change begins. A circuit driven at
// instants restarts at every one of them, and the dynamics vary slowly from
// one to the next, so that step is accepted at once instead of being cut
// down, a quarter at a time, from the start's first step. (At half the test
// an RC restarted every microsecond takes two steps where one passes.)
void ida_run::learn_change_step() {
  after_change_ = false;
  double h = 0.0;
  check(IDAGetLastStep(mem_.get(), &h), "IDAGetLastStep");
  check(IDAGetEstLocalErrors(mem_.get(), local_error_), "IDAGetEstLocalErrors");
  check(IDAGetErrWeights(mem_.get(), weights_), "IDAGetErrWeights");
  const double norm = N_VWrmsNorm(local_error_, weights_);
  change_step_ = h * (norm > 0.0 ? std::clamp(std::sqrt(change_step_share / norm), least_change_ratio, most_change_ratio)
                                 : most_change_ratio);
}

// Ends the run, naming the time and what failed there, once steps have
// stopped moving the time.
void ida_run::check_progress(double t_before, double t_after) {
  if (t_after - t_before > stalled_ulps * std::numeric_limits<double>::epsilon() * std::abs(t_after)) {
    stalled_steps_ = 0;
    dae_.clear_error();  // a failure the step recovered from
    return;
  }
  if (++stalled_steps_ < max_stalled_steps) return;
  const std::string why = dae_.error().empty() ? std::string("every longer step fails the error test")
                                               : "every longer step fails: " + dae_.error();
  throw solver_error(fmt::format("transient: at t = {:.9g} s the step has shrunk to the time's resolution; {}",
                                 t_after, why));
}

void ida_run::restart(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp) {
  row_lu_current_ = false;
  view(y_) = y;
  view(yp_) = yp;
  if (!mem_) {
    mem_.reset(IDACreate(context_));
    if (!mem_) throw solver_error("transient: IDA could not be created");
    check(IDAInit(mem_.get(), residual_callback, t, y_, yp_), "IDAInit");
    const circuit& c = dae_.model();
    base_tolerance_.resize(n_);
    peak_ = y.cwiseAbs();
    for (int k = 0; k < n_; ++k) {
      const auto& u = c.unknowns[k];
      const bool voltage = u.what == unknown::kind::node_voltage ||
                           (u.what == unknown::kind::element_variable && u.name.find(".v") != std::string::npos);
      base_tolerance_[k] = voltage ? c.options.vntol : c.options.abstol;
    }
    set_tolerances();
    check(IDAWFtolerances(mem_.get(), weight_callback), "IDAWFtolerances");
    check(IDASetUserData(mem_.get(), &roots_), "IDASetUserData");
    check(IDASetErrHandlerFn(mem_.get(), error_callback, &roots_), "IDASetErrHandlerFn");
    check(IDASetLinearSolver(mem_.get(), solver_, A_), "IDASetLinearSolver");
    check(IDASetJacFn(mem_.get(), dae_.sparse() ? sparse_jacobian_callback : dense_jacobian_callback), "IDASetJacFn");
    auto id = view(id_);
    for (int k = 0; k < n_; ++k) id[k] = dae_.differential_unknowns()[k] ? 1.0 : 0.0;
    has_algebraic_ = std::find(dae_.differential_unknowns().begin(), dae_.differential_unknowns().end(), false) !=
                     dae_.differential_unknowns().end();
    check(IDASetId(mem_.get(), id_), "IDASetId");
    check(IDASetSuppressAlg(mem_.get(), SUNTRUE), "IDASetSuppressAlg");
    const step_bound bound = largest_step(c, tran_);
    const double maxstep = bound.step;
    maxstep_ = maxstep;
    if (maxstep > 0.0) check(IDASetMaxStep(mem_.get(), maxstep), "IDASetMaxStep");
    first_step_ = std::min({tran_.tstep, maxstep, bound.period / 100.0});
    check(IDASetInitStep(mem_.get(), first_step_), "IDASetInitStep");
    check(IDASetMaxNumSteps(mem_.get(), static_cast<long>(max_transient_steps)), "IDASetMaxNumSteps");
    // A start whose first derivatives vanish (a sine from zero into an
    // inductor) gives IDA no hint of the step; under a tight abstol the
    // step it tries first can be many times too long for the error test,
    // and each failure only quarters it: let it shrink as far as it needs.
    check(IDASetMaxErrTestFails(mem_.get(), 60), "IDASetMaxErrTestFails");
    if (dae_.switching_count() > 0) {
      check(IDARootInit(mem_.get(), dae_.switching_count(), root_callback), "IDARootInit");
      check(IDASetNoInactiveRootWarn(mem_.get()), "IDASetNoInactiveRootWarn");
    }
  } else {
    add_statistics();
    check(IDAReInit(mem_.get(), t, y_, yp_), "IDAReInit");
    check(IDASetInitStep(mem_.get(), first_step_), "IDASetInitStep");
    after_change_ = false;
    follow_scale(y);
  }
}

// The absolute tolerance of unknown k: vntol or abstol, but no coarser than
// the local relative tolerance of the largest value k has had, so that a
// millivolt node is held to its own scale, not to a microvolt; and no finer
// than a millionth of vntol or abstol.
void ida_run::set_tolerances() {
  const double rel = local_reltol(dae_.model().options);
  auto tol = view(tolerances_);
  for (int k = 0; k < n_; ++k)
    tol[k] = std::max(1e-6 * base_tolerance_[k], std::min(base_tolerance_[k], rel * peak_[k]));
  roots_.reltol = rel;
  roots_.absolute = N_VGetArrayPointer(tolerances_);
}

void ida_run::follow_scale(const Eigen::VectorXd& y) {
  bool grown = false;
  for (int k = 0; k < n_; ++k)
    if (std::abs(y[k]) > 2.0 * peak_[k]) {
      peak_[k] = std::abs(y[k]);
      grown = true;
    }
  if (grown) set_tolerances();
}

// An output time at an event itself: the event's two rows stand for it.
void ida_run::skip_rows_at(double t) {
  while (next_row_ <= last_row_ && tran_.tstart + static_cast<double>(next_row_) * tran_.tstep <= t + time_fuzz * tran_.tstep)
    ++next_row_;
}

// The rows up to t, from IDA's interpolant; a row at t itself is `at_t`
// with its slopes `rates_at_t` (IDA's own where not given).
void ida_run::emit_until(double t, bool inclusive, const row_sink& row, const Eigen::VectorXd* at_t,
                         const Eigen::VectorXd* rates_at_t) {
  while (next_row_ <= last_row_) {
    const double tout = tran_.tstart + static_cast<double>(next_row_) * tran_.tstep;
    const double tol = time_fuzz * tran_.tstep;
    if (tout > t + tol || (!inclusive && tout > t - tol)) break;
    if (at_t && std::abs(tout - t) <= tol) {
      row_buffer_ = *at_t;
      row_rates_ = rates_at_t ? *rates_at_t : yp_now_;
    } else {
      check(IDAGetDky(mem_.get(), tout, 0, out_), "IDAGetDky");
      row_buffer_ = view(out_);
      if (has_algebraic_) {
        check(IDAGetDky(mem_.get(), tout, 1, out_), "IDAGetDky");
        row_rates_ = view(out_);
      }
    }
    if (has_algebraic_) correct_row(tout);
    row(tout, row_buffer_);
    ++next_row_;
  }
}

// A row's unknowns without a derivative (a node driven by a behavioural
// source, a source's current) are left out of IDA's error test, and with
// them out of its Newton test: between the steps IDA's interpolant can be
// far from their equations (a node at 1 / (t + 1e-4) off by a percent), and
// at a step a nonlinear source's node can be left an iteration short (a
// tanh by 4 %). The row keeps the states IDA holds to its error test and
// solves the circuit's equations for the rest, as IDA corrects its own
// predictions: Newton on F(t, y, y' + cj (y - y0)) = 0 from y0, the row's
// values, with cj that of the last step, which moves a state by about its
// residual over cj, a small part of its error. The matrix is made at the
// first row after each step and reused by the others. A correction that
// goes non-finite or grows keeps IDA's values.
void ida_run::correct_row(double tout) {
  double h = 0.0;
  check(IDAGetLastStep(mem_.get(), &h), "IDAGetLastStep");
  if (!(h > 0.0)) return;
  row_y_ = row_buffer_;
  row_yp_ = row_rates_;
  if (!row_lu_) row_lu_ = std::make_unique<jacobian_lu>(dae_);
  // A linear circuit's matrix depends on cj alone, and any cj near the
  // step's serves: it is kept while the step stays within a factor of two.
  if (!row_lu_current_ || !(h < 2.0 * row_lu_step_ && h > 0.5 * row_lu_step_)) {
    ++row_jacobians_;
    row_lu_current_ = false;
    if (!row_lu_->factor(tout, row_y_.data(), row_yp_.data(), 1.0 / h, "transient: ")) return;
    check(IDAGetErrWeights(mem_.get(), weights_), "IDAGetErrWeights");
    row_lu_current_ = true;
    row_lu_step_ = h;
  }
  const double cj = 1.0 / row_lu_step_;
  const auto weights = view(weights_);
  row_residual_.resize(n_);
  double first = 0.0;
  for (int iteration = 0; iteration < max_row_iterations; ++iteration) {
    ++row_residuals_;
    if (dae_.residual(tout, row_y_.data(), row_yp_.data(), row_residual_.data())) return;
    row_correction_ = -row_residual_;
    row_lu_->solve(row_correction_);
    if (!row_correction_.allFinite()) return;
    const double size = std::sqrt(row_correction_.cwiseProduct(weights).squaredNorm() / n_);
    if (iteration == 0) first = size;
    else if (size > first) return;
    row_y_ += row_correction_;
    row_yp_ += cj * row_correction_;
    if (size <= row_converged || dae_.linear()) break;
  }
  row_buffer_ = row_y_;
}

void ida_run::initial_state(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp) {
  newton_statistics newton;
  y = Eigen::VectorXd::Zero(n_);
  yp = Eigen::VectorXd::Zero(n_);
  std::vector<state_target> targets;
  if (tran_.uic) {
    dae_.update_modes(t, y.data(), true);
    targets = targets_given(dae_.model());
    for (const auto& b : dae_.model().components)
      for (const auto& [u, value] : b.initial) y[u] = value;
    for (const auto& [u, value] : dae_.model().node_ic) y[u] = value;
  } else {
    apply_nodesets(dae_.model(), y);
    const held_initial_nodes held(dae_);
    solve_operating_point(dae_, t, y, newton);
    targets = targets_from(dae_.model(), y);
  }
  consistent_start(dae_, t, targets, y, yp);
  settle_modes(t, y, yp);
  stats_.newton_iterations += newton.iterations;
  stats_.residual_calls += newton.residual_calls;
  stats_.jacobians += newton.jacobians;
}

// The sources' corners strictly inside the run, then its end: the stops
// IDA does not step past.
void ida_run::plan_stops() {
  const double t0 = 0.0, tend = tran_.tstop;
  for (const auto& v : dae_.model().voltage_sources) {
    auto b = source_breakpoints(v.drive, t0, tend);
    stops_.insert(stops_.end(), b.begin(), b.end());
  }
  for (const auto& i : dae_.model().current_sources) {
    auto b = source_breakpoints(i.drive, t0, tend);
    stops_.insert(stops_.end(), b.begin(), b.end());
  }
  // A corner that rounding puts a hair before the end, or before another
  // corner, is that stop: IDA cannot start a step across a few ulps.
  hair_ = hair_of_span * (tend - t0);
  std::sort(stops_.begin(), stops_.end());
  std::erase_if(stops_, [&](double s) { return s > tend - hair_; });
  stops_.erase(std::unique(stops_.begin(), stops_.end(), [&](double a, double b) { return b - a < hair_; }),
               stops_.end());
  stops_.push_back(tend);
}

void ida_run::start_integration(const row_sink& row) {
  const double t0 = 0.0;
  last_row_ = static_cast<long>(output_intervals(tran_));
  plan_stops();
  initial_state(t0, y_now_, yp_now_);
  restart(t0, y_now_, yp_now_);
  emit_until(t0, true, row, &y_now_);
  found_.assign(dae_.switching_count(), 0);
  note_modes();
  t_ = t0;
}

void ida_run::advance_to(double target, const row_sink& row, const progress_sink& progress) {
  target = std::min(target, tran_.tstop);
  if (target <= t_ + hair_) return;
  while (t_ < target) {
    const double t_before = t_;
    const int flag = take_step(target);
    if (flag == IDA_ROOT_RETURN) {
      if (!at_root(t_before, row, progress)) continue;
    } else if (flag == IDA_TSTOP_RETURN && at_corner()) {
      restart_at_corner(row);
    } else {
      emit_until(t_, true, row, &y_now_);
    }
    follow_scale(y_now_);
    if (refining_ && t_ > refine_until_) end_refining();
    if (progress) progress(t_);
  }
}

// One step of IDA towards the next stop (or `target`, if sooner); the state
// it reached becomes the run's. Its flag.
int ida_run::take_step(double target) {
  while (stops_[next_stop_] <= t_) ++next_stop_;
  // IDA forgets its stop time after it returns there: set it every time.
  check(IDASetStopTime(mem_.get(), std::min(stops_[next_stop_], target)), "IDASetStopTime");
  const double t_before = t_;
  realtype tret = t_;
  const int flag = IDASolve(mem_.get(), tran_.tstop, &tret, y_, yp_, IDA_ONE_STEP);
  check(flag, "IDASolve");
  check_progress(t_before, tret);
  if (after_change_) learn_change_step();
  y_now_ = view(y_);
  yp_now_ = view(yp_);
  t_ = tret;
  return flag;
}

// A stop at a corner of a source: the slopes jump, so start afresh from the
// states.
bool ida_run::at_corner() const { return t_ < tran_.tstop && t_ >= stops_[next_stop_] - hair_; }

// A corner of a source: the slopes jump, so start afresh from the states.
// Flags that turn over at the corner itself (a control resting on its
// threshold up to it) are an event, with its two rows, as one found between
// corners is; else the corner's row is the state IDA arrived with.
void ida_run::restart_at_corner(const row_sink& row) {
  emit_until(t_, false, row, nullptr);
  const Eigen::VectorXd at_stop = y_now_, rates_at_stop = yp_now_;
  consistent_start(dae_, t_, targets_from(dae_.model(), y_now_), y_now_, yp_now_);
  const Eigen::VectorXd before = y_now_;
  if (settle_modes(t_, y_now_, yp_now_)) {
    count_event(t_);
    if (t_ >= tran_.tstart) {
      row(t_, before);
      row(t_, y_now_);
    }
    skip_rows_at(t_);
  } else {
    emit_until(t_, true, row, &at_stop, &rates_at_stop);
  }
  restart(t_, y_now_, yp_now_);
}

void ida_run::end_refining() {
  refining_ = false;
  if (maxstep_ > 0.0) check(IDASetMaxStep(mem_.get(), maxstep_), "IDASetMaxStep");
}

// IDA located a root in the step from t_before. Whether the step ends as
// any other: not when the root was early or late, and IDA, restarted,
// looks for it again at once.
bool ida_run::at_root(double t_before, const row_sink& row, const progress_sink& progress) {
  const double tret = t_;
  check(IDAGetRootInfo(mem_.get(), found_.data()), "IDAGetRootInfo");
  double tn = t_;
  check(IDAGetCurrentTime(mem_.get(), &tn), "IDAGetCurrentTime");
  const auto past = state_past(dae_, t_, y_now_, yp_now_, found_, std::max(tn - t_, time_fuzz * tran_.tstop));
  const auto targets = targets_from(dae_.model(), y_now_);
  // IDA locates a root on its interpolant, which for a fast algebraic
  // control can run ahead of the solution. Where the solution on the
  // old flags has not crossed yet, the crossing is still to come: let
  // IDA, restarted there with small steps, find it again.
  consistent_start(dae_, t_, targets, y_now_, yp_now_);
  const Eigen::VectorXd y_before = y_now_;
  if (short_of(dae_, t_, y_now_, found_) && early_roots_ < max_root_retries) {
    ++early_roots_;
    emit_until(t_, true, row, &y_now_);
    restart(t_, y_now_, yp_now_);
    if (progress) progress(t_);
    return false;
  }
  // Where it ran behind, the located time is late by about g / g' on the
  // solution: integrate the last step again in short steps.
  if (crossing_lag(t_, y_now_, yp_now_, found_) > std::max(least_lag, relative_lag * t_) &&
      early_roots_ < max_root_retries && tret > t_before) {
    ++early_roots_;
    step_again_finer(t_before, tret);
    return false;
  }
  early_roots_ = 0;
  if (refining_) end_refining();
  take_event(past, targets, y_before, row);
  return true;
}

// Back to t_before, the last step to be taken again in steps of a
// refine_division-th of it, until past where the root was.
void ida_run::step_again_finer(double t_before, double tret) {
  check(IDAGetDky(mem_.get(), t_before, 0, out_), "IDAGetDky");
  y_now_ = view(out_);
  check(IDAGetDky(mem_.get(), t_before, 1, out_), "IDAGetDky");
  yp_now_ = view(out_);
  t_ = t_before;
  consistent_start(dae_, t_, targets_from(dae_.model(), y_now_), y_now_, yp_now_);
  restart(t_, y_now_, yp_now_);
  check(IDASetMaxStep(mem_.get(), (tret - t_before) / refine_division), "IDASetMaxStep");
  refining_ = true;
  refine_until_ = tret;
}

// The switching event at t_: the rows before it, the flags turned over, the
// two rows of the event, and the integrator restarted past it.
void ida_run::take_event(const past_state& past, const std::vector<state_target>& targets,
                         const Eigen::VectorXd& y_before, const row_sink& row) {
  emit_until(t_, false, row, nullptr);  // the rows before the event, on the old flags
  dae_.update_modes(t_, past.y.data(), true);
  row_lu_current_ = false;
  consistent_start(dae_, t_, targets, y_now_, yp_now_);
  guard_.record(dae_, t_, found_);
  count_event(t_);
  if (t_ >= tran_.tstart) row(t_, y_before);  // the state just before the event, on the old flags
  // The new state may itself turn the flags over again (a switch that
  // controls itself): follow until they agree, or the guard gives up.
  for (Eigen::VectorXd ahead = y_now_ + past.delta * yp_now_; dae_.update_modes(t_, ahead.data(), true);
       ahead = y_now_ + past.delta * yp_now_) {
    guard_.record(dae_, t_, found_);
    count_event(t_);
    consistent_start(dae_, t_, targets, y_now_, yp_now_);
  }
  if (t_ >= tran_.tstart) row(t_, y_now_);
  skip_rows_at(t_);
  // Still short of the crossing after a few tries: go on from just past it.
  if (!crossed(dae_, t_, y_now_, found_)) {
    t_ += past.delta;
    y_now_ = past.y;
    consistent_start(dae_, t_, targets, y_now_, yp_now_);
  }
  if (settle_modes(t_, y_now_, yp_now_) && on_event) note_modes();
  restart(t_, y_now_, yp_now_);
}

transient_run::transient_run(dae_system& dae, const tran_analysis& tran, run_statistics& stats) {
  if (!(tran.tstep > 0.0) || !(tran.tstop > tran.tstart) || tran.tstart < 0.0)
    throw solver_error(fmt::format("transient: needs tstep > 0 and tstop > tstart >= 0 (tstep {}, tstart {}, tstop {})",
                                   tran.tstep, tran.tstart, tran.tstop));
  if (const auto fault = transient_bounds_fault(dae.model(), tran); !fault.empty()) throw circuit_error(".tran: " + fault);
  dae.time_scale = tran.tstop - tran.tstart;
  run_ = std::make_unique<ida_run>(dae, tran, stats);
}

std::string transient_bounds_fault(const circuit& c, const tran_analysis& tran) {
  if (const double rows = output_intervals(tran) + 1.0; !(rows <= max_transient_rows))
    return fmt::format("the output grid from tstart {} to tstop {} every tstep {} has {:.4g} rows, "
                       "more than the {:.4g} a run can count: give a larger tstep",
                       tran.tstart, tran.tstop, tran.tstep, rows, max_transient_rows);
  const step_bound bound = largest_step(c, tran);
  if (const double steps = (tran.tstop - tran.tstart) / bound.step; !(steps <= max_transient_steps))
    return fmt::format("the step is bounded by {}, so the span from {} to {} s takes at least {:.4g} steps, "
                       "more than the {:.4g} a run takes",
                       bound.what, tran.tstart, tran.tstop, steps, max_transient_steps);
  return {};
}

transient_run::~transient_run() = default;

void transient_run::start(const row_sink& row) { run_->start_integration(row); }
void transient_run::advance_to(double t, const row_sink& row, const progress_sink& progress) {
  run_->advance_to(t, row, progress);
}
void transient_run::restart_after_change() { run_->restart_after_change(); }
void transient_run::on_event(event_sink event) { run_->on_event = std::move(event); }
double transient_run::time() const { return run_->time(); }
const Eigen::VectorXd& transient_run::state() const { return run_->state(); }
void transient_run::finish() { run_->add_statistics(); }

void run_transient(dae_system& dae, const tran_analysis& tran, const row_sink& row, const progress_sink& progress,
                   run_statistics& stats, const event_sink& events) {
  transient_run run(dae, tran, stats);
  if (events) run.on_event(events);
  try {
    run.start(row);
    run.advance_to(tran.tstop, row, progress);
  } catch (const solver_error&) {
    // What ran before the failure is counted, for the run's summary; the
    // failure is the message, not a fault in reading the counts.
    try {
      run.finish();
    } catch (const solver_error&) {
    }
    throw;
  }
  run.finish();
}

}  // namespace capfront::circuit
