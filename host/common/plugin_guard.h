// Containment of plug-in faults. Every call into a plug-in (a block method,
// a component method, mexFunction, the loading of the file) runs under a
// plugin_guard, which records on the calling thread which plug-in, method,
// instance and simulated time the call is about. A tool that installs the
// guard then ends with a message naming that call and exit status 4 when a
// plug-in crashes (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, a stack
// overflow included), calls exit, or outlasts the tool's time limit. A fault
// outside plug-in code keeps its normal course: it is ours, not masked.
#pragma once

#include "exit_status.h"

namespace capfront {

// Who a call goes to, fixed for the life of an instance: the plug-in's name
// and how the tool names the instance (null for a lone instance).
struct plugin_site {
  const char* plugin = nullptr;
  const char* kind = "instance";  // "block", "instance"
  const char* instance = nullptr;
};

// One call in progress. `time` points at the simulated time the call sees
// (null before a simulation has one); `equation` counts from 1 (0: none),
// `slot` is a method slot (-1: none).
struct plugin_call {
  const plugin_site* site;
  const char* method;
  const double* time = nullptr;
  int equation = 0;
  int slot = -1;
};

// The call in progress on this thread, or null.
extern constinit thread_local const plugin_call* current_plugin_call;

// Set for the length of one plug-in call: no allocation, no system call,
// cheap enough for every sample hit and residual.
class plugin_guard {
 public:
  // A call described once and made often (an instance's sample hit, one
  // equation's residual): two stores to the thread's record.
  explicit plugin_guard(const plugin_call& prepared) noexcept : outer_(current_plugin_call) { enter(prepared); }
  explicit plugin_guard(const plugin_call&& gone) = delete;  // it would be gone before the call
  // A call described on the spot.
  plugin_guard(const plugin_site& site, const char* method, const double* time = nullptr, int equation = 0,
               int slot = -1) noexcept
      : call_{&site, method, time, equation, slot}, outer_(current_plugin_call) {
    enter(call_);
  }
  ~plugin_guard() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    current_plugin_call = outer_;
  }
  plugin_guard(const plugin_guard&) = delete;
  plugin_guard& operator=(const plugin_guard&) = delete;

  // The next call under the same guard, another prepared one.
  void now(const plugin_call& prepared) noexcept {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    current_plugin_call = &prepared;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  }
  void now(const plugin_call&& gone) = delete;

 private:
  void enter(const plugin_call& call) noexcept {
    if (!thread_ready_) [[unlikely]] prepare_thread();
    current_plugin_call = &call;
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
  }
  // Once per thread while the guard is installed: a signal stack of the
  // thread's own, so that a stack overflow inside a plug-in is reported.
  static void prepare_thread() noexcept;
  static constinit thread_local bool thread_ready_;
  plugin_call call_{};
  const plugin_call* outer_;
};

// Installs the handlers for `tool` (the name that starts its messages): the
// fatal signals, on an alternate signal stack, and exit from inside a
// plug-in. Call once, early in main.
void install_plugin_guard(const char* tool);

// Ends the process after `seconds` of wall time with a message naming the
// plug-in call in progress on the calling thread, else the simulated time
// reached (see note_simulated_time), and exit status 4. Needs the guard.
void set_time_limit(double seconds);

// The simulated time a run has reached, for the time-limit message; called
// on the thread that set the time limit, as often as progress is shown.
void note_simulated_time(double t) noexcept;

}  // namespace capfront
