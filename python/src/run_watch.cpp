/*
 * Lets Python handle signals and report progress during a long run, in two ways. With run_watch
 * inside without_lock, the run itself stops to look; with watched_on_thread, the calling thread
 * looks while a worker runs. Both leave a Python exception pending in the calling thread until the
 * lock is held again and it can be raised.
 */
#include "run_watch.h"

#include <exception>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace capfront::python {

namespace {

constexpr auto look_every = std::chrono::milliseconds(20);

// With the lock held: false when Python has an exception pending after its
// signal handlers and the progress call.
bool interpreter_fine(const py::object& progress, double fraction) {
  if (PyErr_CheckSignals() != 0) return false;
  if (progress.is_none()) return true;
  PyObject* answer = PyObject_CallFunction(progress.ptr(), "d", fraction);
  if (!answer) return false;
  Py_DECREF(answer);
  return true;
}

}  // namespace

run_watch::run_watch(py::object progress)
    : progress_(std::move(progress)), next_look_(std::chrono::steady_clock::now() + look_every) {}

void run_watch::look(double fraction) {
  // Set before the callback runs, so its time counts: after a 30 ms progress call the next at()
  // looks again at once.
  next_look_ = std::chrono::steady_clock::now() + look_every;
  py::gil_scoped_acquire lock;
  if (!interpreter_fine(progress_, fraction)) throw interpreter_error{};
}

void run_watch::done() {
  if (!interpreter_fine(progress_, 1.0)) throw py::error_already_set();
}

void without_lock(const std::function<void()>& work) {
  try {
    py::gil_scoped_release unlocked;
    work();
  } catch (const interpreter_error&) {
    // Unwinding has already destroyed `unlocked`, so the lock is held here, as fetching the
    // pending exception needs. That exception belongs to this thread, so `work` must call at() on
    // it too.
    throw py::error_already_set();
  }
}

void watched_on_thread(const std::function<void()>& work, const std::function<double()>& fraction,
                       std::atomic<bool>& cancel, const py::object& progress) {
  std::exception_ptr failure;
  std::mutex m;
  std::condition_variable cv;
  bool ended = false, interrupted = false;
  {
    py::gil_scoped_release unlocked;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is carried over to
        // the caller.
        failure = std::current_exception();
      }
      std::lock_guard<std::mutex> hold(m);
      ended = true;
      cv.notify_all();
    });
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(m);
        // True only once `ended` is set; a timeout falls through to the next look.
        if (cv.wait_for(hold, look_every, [&] { return ended; })) break;
      }
      // With an exception pending, Python is not called again; the loop only waits for the worker
      // to stop.
      if (interrupted) continue;
      py::gil_scoped_acquire lock;
      if (!interpreter_fine(progress, fraction())) {
        interrupted = true;
        cancel = true;
      }
    }
    worker.join();
  }
  // Comes before `failure`, so an error the worker throws on being cancelled does not hide the
  // Python exception.
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  if (!interpreter_fine(progress, 1.0)) throw py::error_already_set();
}

}  // namespace capfront::python
