// How a run started from Python keeps the interpreter answering: the run
// goes with the interpreter lock released, and every 20 ms of wall time it
// takes the lock back for a moment to let Python handle its signals (Ctrl-C
// raises KeyboardInterrupt) and to call the caller's progress(fraction).
// An exception from either stops the run by interpreter_error, which the
// binding turns back into the Python exception pending. The tools' own
// signal handlers are never installed.
#pragma once

#include "errors.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <functional>

namespace capfront::python {

namespace py = pybind11;

class run_watch {
 public:
  // Made with the lock held; `progress` is None or a callable of a fraction.
  explicit run_watch(py::object progress);

  // On the run's thread, the lock released: cheap until the next look is due.
  void at(double fraction) {
    if (std::chrono::steady_clock::now() >= next_look_) look(fraction);
  }
  // Progress 1.0, with the lock held, once the run is done.
  void done();

 private:
  void look(double fraction);
  py::object progress_;
  std::chrono::steady_clock::time_point next_look_;
};

// Runs `work` with the lock released; a pending Python exception that
// stopped it (interpreter_error) is raised once the lock is back.
void without_lock(const std::function<void()>& work);

// Runs `work` (which must not touch Python) on a thread of its own while the
// calling thread watches: every 20 ms it takes the lock, lets Python handle
// its signals and calls progress(fraction()). On a Python exception it sets
// `cancel`, which `work` is to read and stop on, waits for it and raises.
void watched_on_thread(const std::function<void()>& work, const std::function<double()>& fraction,
                       std::atomic<bool>& cancel, const py::object& progress);

}  // namespace capfront::python
