#include "plugin_guard.h"

#include "interrupt.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace capfront {

constinit thread_local const plugin_call* current_plugin_call = nullptr;
constinit thread_local bool plugin_guard::thread_ready_ = false;

namespace {

// What the handlers read; set once by install_plugin_guard and
// set_time_limit, before any plug-in runs.
const char* tool_name = nullptr;
double time_limit = 0.0;
// The simulated time of the thread that set the time limit; NaN until noted.
volatile double simulated_time = NAN;

struct fatal_signal {
  int number;
  const char* what;
};
constexpr fatal_signal fatal_signals[] = {
    {SIGSEGV, "crashed (SIGSEGV, invalid memory access)"},
    {SIGBUS, "crashed (SIGBUS, bus error)"},
    {SIGFPE, "crashed (SIGFPE, arithmetic exception)"},
    {SIGILL, "crashed (SIGILL, illegal instruction)"},
    {SIGABRT, "aborted (SIGABRT)"},
};
struct sigaction previous_actions[std::size(fatal_signals)];

constexpr std::size_t signal_stack_bytes = 64 * 1024;

// Appends to a fixed buffer, cutting short at its end; nothing allocates.
class text {
 public:
  text(char* out, unsigned size) : out_(out), size_(size) {}
  text& operator<<(const char* s) {
    while (s && *s && used_ + 1 < size_) out_[used_++] = *s++;
    return *this;
  }
  text& operator<<(long n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits - 1, n);
    *end = '\0';
    return *this << digits;
  }
  text& number(double x) {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits - 1, x);
    *end = '\0';
    return *this << digits;
  }
  unsigned finish() {
    if (size_ > 0) out_[used_] = '\0';
    return used_;
  }

 private:
  char* out_;
  unsigned size_, used_ = 0;
};

void write_all(const char* s, unsigned n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= unsigned(w);
  }
}

// "TOOL: plug-in 'P' WHAT in METHOD of KIND 'I' at t = T s", cut short to
// the buffer if need be.
unsigned describe_plugin_call(char* out, unsigned size, const char* tool, const char* what,
                              const plugin_call& call) noexcept {
  text m(out, size);
  const plugin_site& site = *call.site;
  m << (tool ? tool : "plug-in host") << ": plug-in '" << site.plugin << "' " << what << " in ";
  if (call.slot >= 0) {
    m << (call.equation > 0 ? "method slot " : "group method slot ") << long(call.slot) << " (" << call.method << ")";
    if (call.equation > 0) m << " of equation " << long(call.equation);
  } else {
    m << call.method;
    if (call.equation > 0) m << " of equation " << long(call.equation);
  }
  if (site.instance) m << " of " << site.kind << " '" << site.instance << "'";
  if (call.time) {
    m << " at t = ";
    m.number(*call.time) << " s";
  }
  m << "\n";
  return m.finish();
}

[[noreturn]] void report_and_end(const char* what, const plugin_call& call) {
  char message[1024];
  const unsigned n = describe_plugin_call(message, sizeof message, tool_name, what, call);
  write_all(message, n);
  interrupt::remove_unfinished(tool_name);
  _exit(exit_plugin_fault);
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
  if (const plugin_call* call = current_plugin_call) {
    for (const auto& s : fatal_signals)
      if (s.number == number) report_and_end(s.what, *call);
  }
  // Not inside a plug-in: our own fault takes its normal course. The action
  // in force before ours is put back; a fault the instruction raises comes
  // again when the handler returns, one sent by kill or raise is sent again.
  for (std::size_t k = 0; k < std::size(fatal_signals); ++k)
    if (fatal_signals[k].number == number) sigaction(number, &previous_actions[k], nullptr);
  if (info->si_code <= 0) raise(number);
}

// exit() called from inside a plug-in: the tool would end with whatever
// status the plug-in chose and nothing said.
void on_exit_called(int status, void*) {
  if (const plugin_call* call = current_plugin_call) {
    char what[48];
    (text(what, sizeof what) << "called exit(" << long(status) << ")").finish();
    report_and_end(what, *call);
  }
}

void on_time_limit(int, siginfo_t*, void*) {
  char what[96];
  text t(what, sizeof what);
  t << "ran past the time limit of ";
  t.number(time_limit) << " s";
  t.finish();
  if (const plugin_call* call = current_plugin_call) report_and_end(what, *call);
  char message[256];
  text m(message, sizeof message);
  m << tool_name << ": time limit of ";
  m.number(time_limit) << " s reached";
  if (const double reached = simulated_time; !std::isnan(reached)) {
    m << " at simulated time t = ";
    m.number(reached) << " s";
  }
  m << "\n";
  const unsigned n = m.finish();
  write_all(message, n);
  interrupt::remove_unfinished(tool_name);
  _exit(exit_plugin_fault);
}

// A thread's own signal stack, given back when the thread ends.
struct signal_stack {
  void* memory = nullptr;
  ~signal_stack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local signal_stack own_signal_stack;

void install_signal_stack() noexcept {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one is in place
  void* memory = std::malloc(signal_stack_bytes);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = signal_stack_bytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  own_signal_stack.memory = memory;
}

}  // namespace

void plugin_guard::prepare_thread() noexcept {
  if (tool_name) install_signal_stack();
  thread_ready_ = true;
}

void install_plugin_guard(const char* tool) {
  tool_name = tool;
  install_signal_stack();
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t k = 0; k < std::size(fatal_signals); ++k)
    sigaction(fatal_signals[k].number, &action, &previous_actions[k]);
  on_exit(on_exit_called, nullptr);
}

void set_time_limit(double seconds) {
  if (!tool_name) throw std::logic_error("set_time_limit needs install_plugin_guard first");
  if (!(seconds > 0) || !std::isfinite(seconds))
    throw std::invalid_argument("--time-limit must be a positive number of seconds");
  time_limit = seconds;
  struct sigaction action {};
  action.sa_sigaction = on_time_limit;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  // The signal goes to this thread, whose calls and simulated time the
  // message names, whichever threads run beside it.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGALRM;
  event._sigev_un._tid = pid_t(syscall(SYS_gettid));
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0)
    throw std::runtime_error(std::string("cannot set the time limit: ") + std::strerror(errno));
  itimerspec when{};
  seconds = std::min(seconds, 1e9);  // some thirty years: no limit in practice
  when.it_value.tv_sec = time_t(seconds);
  when.it_value.tv_nsec = long((seconds - std::floor(seconds)) * 1e9);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  timer_settime(timer, 0, &when, nullptr);
}

void note_simulated_time(double t) noexcept { simulated_time = t; }

}  // namespace capfront
