#include "transient.h"
#include "consistent_start.h"
#include "events.h"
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

struct ida_deleter {
  void operator()(void* mem) const { IDAFree(&mem); }
};

// The number of tstep intervals from tstart to tstop (the rows less one).
double output_intervals(const tran_analysis& tran) {
  return std::floor((tran.tstop - tran.tstart) / tran.tstep * (1.0 + 1e-12) + 1e-9);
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
  void begin(const row_sink& row);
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
  void start(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp);
  void restart(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp);
  bool settle_modes(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp);
  void set_tolerances();
  void follow_scale(const Eigen::VectorXd& y);
  void emit_until(double t, bool inclusive, const row_sink& row, const Eigen::VectorXd* at_t);
  double crossing_lag(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp, std::span<const int> found);
  void learn_change_step();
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
  Eigen::VectorXd row_buffer_;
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
  bool refining_ = false;
  double refine_until_ = 0.0;
  std::size_t next_stop_ = 0;
  long next_row_ = 0;
  long last_row_ = 0;
};

void ida_run::add_statistics() {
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
  stats_.residual_calls += res + lres;
}

// Reads the mode flags for the state at a restart: just past t wherever a
// switching function is zero at t (disarming one that stays zero), from the
// state itself elsewhere, which catches a crossing that fell on a source's
// corner. Makes y, y' consistent again if any flag changed; whether one did.
bool ida_run::settle_modes(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp) {
  const int ns = dae_.switching_count();
  if (ns == 0) return false;
  std::vector<double> g(ns), ahead(ns);
  const double horizon = 1e-9 * (tran_.tstop - tran_.tstart);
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
  const double delta = 1e-9 * (tran_.tstop - tran_.tstart);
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
  change_step_ = h * (norm > 0.0 ? std::clamp(std::sqrt(0.7 / norm), 0.25, 4.0) : 4.0);
}

void ida_run::restart(double t, const Eigen::VectorXd& y, const Eigen::VectorXd& yp) {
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
    check(IDASetId(mem_.get(), id_), "IDASetId");
    check(IDASetSuppressAlg(mem_.get(), SUNTRUE), "IDASetSuppressAlg");
    // IDA's first step comes from the derivatives at the start, which a sine
    // starting at zero leaves at zero, and its step control can run a lightly
    // damped circuit in step sizes that swing and get rejected: resolve every
    // sine's period by at least 32 steps.
    double period = std::numeric_limits<double>::infinity();
    for (const auto& v : c.voltage_sources) period = std::min(period, source_period(v.drive));
    for (const auto& i : c.current_sources) period = std::min(period, source_period(i.drive));
    const double span = tran_.tstop - tran_.tstart;
    const double maxstep =
        tran_.tmax ? *tran_.tmax : c.options.maxstep ? *c.options.maxstep : std::min(span / 50.0, period / 32.0);
    maxstep_ = maxstep;
    if (maxstep > 0.0) check(IDASetMaxStep(mem_.get(), maxstep), "IDASetMaxStep");
    first_step_ = std::min({tran_.tstep, maxstep, period / 100.0});
    check(IDASetInitStep(mem_.get(), first_step_), "IDASetInitStep");
    check(IDASetMaxNumSteps(mem_.get(), 100000000L), "IDASetMaxNumSteps");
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

void ida_run::emit_until(double t, bool inclusive, const row_sink& row, const Eigen::VectorXd* at_t) {
  while (next_row_ <= last_row_) {
    const double tout = tran_.tstart + static_cast<double>(next_row_) * tran_.tstep;
    const double tol = 1e-9 * tran_.tstep;
    if (tout > t + tol || (!inclusive && tout > t - tol)) break;
    if (at_t && std::abs(tout - t) <= tol) {
      row(tout, *at_t);
    } else {
      check(IDAGetDky(mem_.get(), tout, 0, out_), "IDAGetDky");
      row_buffer_ = view(out_);
      row(tout, row_buffer_);
    }
    ++next_row_;
  }
}


void ida_run::start(double t, Eigen::VectorXd& y, Eigen::VectorXd& yp) {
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

void ida_run::begin(const row_sink& row) {
  const double t0 = 0.0, tend = tran_.tstop;
  last_row_ = static_cast<long>(output_intervals(tran_));
  std::vector<double>& stops = stops_;
  for (const auto& v : dae_.model().voltage_sources) {
    auto b = source_breakpoints(v.drive, t0, tend);
    stops.insert(stops.end(), b.begin(), b.end());
  }
  for (const auto& i : dae_.model().current_sources) {
    auto b = source_breakpoints(i.drive, t0, tend);
    stops.insert(stops.end(), b.begin(), b.end());
  }
  // A corner that rounding puts a hair before the end, or before another
  // corner, is that stop: IDA cannot start a step across a few ulps.
  hair_ = 1e-12 * (tend - t0);
  std::sort(stops.begin(), stops.end());
  std::erase_if(stops, [&](double s) { return s > tend - hair_; });
  stops.erase(std::unique(stops.begin(), stops.end(), [&](double a, double b) { return b - a < hair_; }), stops.end());
  stops.push_back(tend);

  start(t0, y_now_, yp_now_);
  restart(t0, y_now_, yp_now_);
  emit_until(t0, true, row, &y_now_);
  found_.assign(dae_.switching_count(), 0);
  note_modes();
  t_ = t0;
}

void ida_run::advance_to(double target, const row_sink& row, const progress_sink& progress) {
  const double t0 = 0.0, tend = tran_.tstop;
  target = std::min(target, tend);
  auto& found = found_;
  auto& guard = guard_;
  int& early_roots = early_roots_;
  bool& refining = refining_;
  double& refine_until = refine_until_;  // short steps until the root is found again, or past where it was
  std::size_t& next_stop = next_stop_;
  double& t = t_;
  Eigen::VectorXd &y = y_now_, &yp = yp_now_;
  const auto& stops = stops_;
  if (target <= t + hair_) return;
  while (t < target) {
    while (stops[next_stop] <= t) ++next_stop;
    // IDA forgets its stop time after it returns there: set it every time.
    check(IDASetStopTime(mem_.get(), std::min(stops[next_stop], target)), "IDASetStopTime");
    const double t_before = t;
    realtype tret = t;
    const int flag = IDASolve(mem_.get(), tend, &tret, y_, yp_, IDA_ONE_STEP);
    check(flag, "IDASolve");
    if (after_change_) learn_change_step();
    y = view(y_);
    yp = view(yp_);
    t = tret;
    if (flag == IDA_ROOT_RETURN) {
      check(IDAGetRootInfo(mem_.get(), found.data()), "IDAGetRootInfo");
      double tn = t;
      check(IDAGetCurrentTime(mem_.get(), &tn), "IDAGetCurrentTime");
      const auto past = state_past(dae_, t, y, yp, found, std::max(tn - t, 1e-9 * (tend - t0)));
      const auto targets = targets_from(dae_.model(), y);
      // IDA locates a root on its interpolant, which for a fast algebraic
      // control can run ahead of the solution. Where the solution on the
      // old flags has not crossed yet, the crossing is still to come: let
      // IDA, restarted there with small steps, find it again.
      consistent_start(dae_, t, targets, y, yp);
      const Eigen::VectorXd y_before = y;
      if (short_of(dae_, t, y, found) && early_roots < 4) {
        ++early_roots;
        emit_until(t, true, row, &y);
        restart(t, y, yp);
        if (progress) progress(t);
        continue;
      }
      // Where it ran behind, the located time is late by about g / g' on the
      // solution: integrate the last step again in short steps.
      if (crossing_lag(t, y, yp, found) > std::max(1e-14, 1e-11 * t) && early_roots < 4 && tret > t_before) {
        ++early_roots;
        check(IDAGetDky(mem_.get(), t_before, 0, out_), "IDAGetDky");
        y = view(out_);
        check(IDAGetDky(mem_.get(), t_before, 1, out_), "IDAGetDky");
        yp = view(out_);
        t = t_before;
        consistent_start(dae_, t, targets_from(dae_.model(), y), y, yp);
        restart(t, y, yp);
        check(IDASetMaxStep(mem_.get(), (tret - t_before) / 16.0), "IDASetMaxStep");
        refining = true;
        refine_until = tret;
        continue;
      }
      early_roots = 0;
      if (refining) {
        refining = false;
        if (maxstep_ > 0.0) check(IDASetMaxStep(mem_.get(), maxstep_), "IDASetMaxStep");
      }
      dae_.update_modes(t, past.y.data(), true);
      consistent_start(dae_, t, targets, y, yp);
      guard.record(dae_, t, found);
      count_event(t);
      emit_until(t, false, row, nullptr);
      if (t >= tran_.tstart) row(t, y_before);  // the state just before the event, on the old flags
      // The new state may itself turn the flags over again (a switch that
      // controls itself): follow until they agree, or the guard gives up.
      for (Eigen::VectorXd ahead = y + past.delta * yp; dae_.update_modes(t, ahead.data(), true);
           ahead = y + past.delta * yp) {
        guard.record(dae_, t, found);
        count_event(t);
        consistent_start(dae_, t, targets, y, yp);
      }
      if (t >= tran_.tstart) row(t, y);
      // An output time at the event itself: the event's two rows stand for it.
      while (next_row_ <= last_row_ &&
             tran_.tstart + static_cast<double>(next_row_) * tran_.tstep <= t + 1e-9 * tran_.tstep)
        ++next_row_;
      // Still short of the crossing after a few tries: go on from just past it.
      if (!crossed(dae_, t, y, found)) {
        t += past.delta;
        y = past.y;
        consistent_start(dae_, t, targets, y, yp);
      }
      if (settle_modes(t, y, yp) && on_event) note_modes();
      restart(t, y, yp);
    } else if (flag == IDA_TSTOP_RETURN) {
      emit_until(t, true, row, &y);
      if (t < tend && t >= stops[next_stop] - hair_) {
        // A corner of a source: the slopes jump, so start afresh from the states.
        consistent_start(dae_, t, targets_from(dae_.model(), y), y, yp);
        if (settle_modes(t, y, yp) && on_event) note_modes();
        restart(t, y, yp);
      }
    } else {
      emit_until(t, true, row, &y);
    }
    follow_scale(y);
    if (refining && t > refine_until) {
      refining = false;
      if (maxstep_ > 0.0) check(IDASetMaxStep(mem_.get(), maxstep_), "IDASetMaxStep");
    }
    if (progress) progress(t);
  }
}

transient_run::transient_run(dae_system& dae, const tran_analysis& tran, run_statistics& stats) {
  if (!(tran.tstep > 0.0) || !(tran.tstop > tran.tstart) || tran.tstart < 0.0)
    throw solver_error(fmt::format("transient: needs tstep > 0 and tstop > tstart >= 0 (tstep {}, tstart {}, tstop {})",
                                   tran.tstep, tran.tstart, tran.tstop));
  if (const double rows = output_intervals(tran) + 1.0; !(rows <= max_transient_rows))
    throw circuit_error(fmt::format(".tran: the output grid from tstart {} to tstop {} every tstep {} has {:.4g} rows, "
                                    "more than the {:.4g} a run can count: give a larger tstep",
                                    tran.tstart, tran.tstop, tran.tstep, rows, max_transient_rows));
  dae.time_scale = tran.tstop - tran.tstart;
  run_ = std::make_unique<ida_run>(dae, tran, stats);
}

transient_run::~transient_run() = default;

void transient_run::start(const row_sink& row) { run_->begin(row); }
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
  run.start(row);
  run.advance_to(tran.tstop, row, progress);
  run.finish();
}

}  // namespace capfront::circuit
