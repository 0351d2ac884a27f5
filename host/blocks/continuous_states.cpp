/*
 * Integrates the states of a set of blocks with CVODE's BDF method, using a dense linear solver.
 * One array, x_, holds all states end to end, and the blocks work directly on slices of it. Each
 * advance() hands control to CVODE, which calls back into right_hand_side() with trial states;
 * these go into x_, the blocks run on them, and the derivatives go back. The accepted result then
 * replaces the last trial in x_.
 */
#include "continuous_states.h"

#include <cvode/cvode.h>
#include <fmt/format.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace capfront::blocks {
namespace {

// C callbacks that lead back to the object through the user pointer. Both pointers are registered
// in the constructor, so the object must stay at one address.
int rhs(sunrealtype t, N_Vector y, N_Vector ydot, void* self) {
  return static_cast<continuous_states*>(self)->right_hand_side(t, N_VGetArrayPointer(y), N_VGetArrayPointer(ydot));
}

void on_error(int, const char*, const char*, char* message, void* self) {
  static_cast<continuous_states*>(self)->solver_message(message);
}

}  // namespace

struct continuous_states::solver {
  SUNContext context = nullptr;
  N_Vector y = nullptr;
  SUNMatrix jacobian = nullptr;
  SUNLinearSolver linear = nullptr;
  void* cvode = nullptr;
  // CVODE's memory goes first because it refers to the vector, matrix and linear solver, and the
  // context last because all of them were created in it. The null tests let a constructor that
  // throws halfway release just what it had made.
  ~solver() {
    if (cvode) CVodeFree(&cvode);
    if (linear) SUNLinSolFree(linear);
    if (jacobian) SUNMatDestroy(jacobian);
    if (y) N_VDestroy(y);
    if (context) SUNContext_Free(&context);
  }
};

continuous_states::continuous_states(std::vector<diagram_node*> stateful, std::vector<diagram_node*> between,
                                     const solver_settings& settings)
    : stateful_(std::move(stateful)), between_(std::move(between)), solver_(std::make_unique<solver>()) {
  size_t n = 0;
  for (auto* b : stateful_) {
    // Blocks with 1, 2 and 1 states get offsets 0, 1 and 3, and n ends at 4.
    offset_.push_back(n);
    n += size_t(b->continuous_states());
  }
  x_.assign(n, 0.0);
  for (size_t k = 0; k < stateful_.size(); ++k) {
    // The blocks keep these raw pointers, so x_ must not be resized from here on.
    stateful_[k]->bind_states(&x_[offset_[k]]);
    stateful_[k]->initial_states({&x_[offset_[k]], size_t(stateful_[k]->continuous_states())});
  }
  // Without states cvode stays null; advance() and steps() both test for that case.
  if (n == 0) return;
  solver& s = *solver_;
  const auto check = [&](bool ok, const char* what) {
    if (!ok) throw run_error(fmt::format("the continuous states' solver cannot start: {}", what));
  };
  check(SUNContext_Create(nullptr, &s.context) == 0, "no context");
  s.y = N_VNew_Serial(sunindextype(n), s.context);
  check(s.y, "no state vector");
  std::copy(x_.begin(), x_.end(), N_VGetArrayPointer(s.y));
  s.cvode = CVodeCreate(CV_BDF, s.context);
  check(s.cvode, "no CVODE memory");
  CVodeSetErrHandlerFn(s.cvode, on_error, this);
  check(CVodeInit(s.cvode, rhs, 0.0, s.y) == CV_SUCCESS, "CVodeInit");
  check(CVodeSetUserData(s.cvode, this) == CV_SUCCESS, "user data");
  check(CVodeSStolerances(s.cvode, settings.relative_tolerance, settings.absolute_tolerance) == CV_SUCCESS,
        "tolerances");
  s.jacobian = SUNDenseMatrix(sunindextype(n), sunindextype(n), s.context);
  s.linear = SUNLinSol_Dense(s.y, s.jacobian, s.context);
  check(s.jacobian && s.linear, "no linear solver");
  check(CVodeSetLinearSolver(s.cvode, s.linear, s.jacobian) == CV_SUCCESS, "linear solver");
  std::optional<double> max_step = settings.max_step;
  // The smallest limit wins: a rate of 50 caps the step at 0.02 s, but a configured max_step of
  // 0.01 stays.
  for (const auto* b : stateful_)
    if (const double rate = b->growth_rate(); rate > 0.0) max_step = std::min(max_step.value_or(1.0 / rate), 1.0 / rate);
  if (max_step) check(CVodeSetMaxStep(s.cvode, *max_step) == CV_SUCCESS, "max_step");
  check(CVodeSetMaxNumSteps(s.cvode, 100000) == CV_SUCCESS, "step limit");
}

continuous_states::~continuous_states() = default;

int continuous_states::right_hand_side(double t, const double* x, double* dx) {
  std::copy(x, x + x_.size(), x_.begin());
  try {
    // The blocks run first, in sorted order, so that derivatives() finds inputs that match the
    // trial states. Exceptions stop here rather than unwind through the C solver; -1 makes CVODE
    // give up at once.
    for (auto* b : between_) b->hit(t);
  } catch (const std::exception& e) {
    message_ = e.what();
    return -1;
  }
  for (size_t k = 0; k < stateful_.size(); ++k)
    stateful_[k]->derivatives({dx + offset_[k], size_t(stateful_[k]->continuous_states())});
  for (size_t i = 0; i < x_.size(); ++i)
    if (!std::isfinite(dx[i])) {
      message_ = fmt::format("the derivative of a continuous state is {} at t = {}", dx[i], t);
      return 1;  // recoverable: the solver tries a shorter step, and fails if none helps
    }
  return 0;
}

void continuous_states::advance(double t) {
  if (x_.empty() || !(t > time_)) return;
  solver& s = *solver_;
  std::copy(x_.begin(), x_.end(), N_VGetArrayPointer(s.y));
  // Without a restart CVODE goes on from its own step history; reinitialising drops that history,
  // which a jump in the inputs would make misleading.
  if (restart_ && CVodeReInit(s.cvode, time_, s.y) != CV_SUCCESS)
    throw run_error(fmt::format("the continuous states cannot restart at t = {}: {}", time_, message_));
  restart_ = false;
  // Keeps the solver from stepping past t and interpolating back, since the inputs held now may
  // change at t.
  CVodeSetStopTime(s.cvode, t);
  double reached = time_;
  const int flag = CVode(s.cvode, t, s.y, &reached, CV_NORMAL);
  if (flag < 0) {
    // CVODE allocates this name with malloc and leaves it to the caller to free.
    std::unique_ptr<char, decltype(&free)> name(CVodeGetReturnFlagName(flag), &free);
    throw run_error(fmt::format("the continuous states could not be integrated from t = {} to {} ({}): {}", time_, t,
                                name.get(), message_));
  }
  std::copy(N_VGetArrayPointer(s.y), N_VGetArrayPointer(s.y) + x_.size(), x_.begin());
  time_ = t;
}

long continuous_states::steps() const {
  long n = 0;
  if (solver_->cvode) CVodeGetNumSteps(solver_->cvode, &n);
  return n;
}

}  // namespace capfront::blocks
