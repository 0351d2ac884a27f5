/*
 * Keeps a fixed table of the temporaries that exist now, and on a stop deletes them, prints one
 * line and ends the process from inside the signal handler. A temporary object claims a slot,
 * fills it and marks it live, and its destructor frees the slot; the handler acts on live slots
 * only. Run loops publish their progress through atomics, which the handler turns into text
 * without allocating. The handler and remove_unfinished share the stopping flag, so the clean-up
 * runs once.
 */
#include "interrupt.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace capfront::interrupt {
namespace {

// A fixed table, so that the handler reads it without locks or allocation.
// A slot goes free -> claimed (being filled) -> live, and back to free.
enum : int { slot_free, slot_claimed, slot_live };
// The state guards the other members: they are written while the slot is claimed, and the store of
// slot_live publishes them, so whoever reads slot_live finds both paths complete.
struct slot {
  std::atomic<int> state{slot_free};
  bool folder = false;
  char path[PATH_MAX];
  char target[PATH_MAX];
};
constexpr int slot_count = 32;
slot slots[slot_count];

const char* tool_name = "capfront";
bool error_is_terminal = false;  // a progress bar may be on the line
// Set once and not cleared again, so a second call of remove_unfinished would wait for ever.
std::atomic<bool> stopping{false};

enum : int { nowhere, at_time, at_runs };
// Tells which of the values below the stop line reports; with nowhere it gives no position.
std::atomic<int> position_kind{nowhere};
std::atomic<double> position_time{0.0};
std::atomic<std::int64_t> runs_done{0}, runs_total{0};

bool copy_path(char* into, const std::filesystem::path& path) {
  const std::string& text = path.native();
  // A text of exactly PATH_MAX characters is refused too, as the terminating null needs a place.
  if (text.size() >= PATH_MAX) return false;
  std::memcpy(into, text.c_str(), text.size() + 1);
  return true;
}

// --- Only async-signal-safe code below, down to the handler. ---

struct line {
  char text[2 * PATH_MAX + 256];
  std::size_t size = 0;
  void add(std::string_view s) {
    // Text beyond the buffer is dropped, not written past its end.
    for (char c : s)
      if (size < sizeof text) text[size++] = c;
  }
  void add(const char* s) { add(std::string_view(s, std::strlen(s))); }
  // A pipe may take only part of the text, so the loop goes on from where the last write ended.
  // Any error but EINTR gives up, as there is nowhere left to report it.
  void send() const {
    for (std::size_t at = 0; at < size;) {
      const ssize_t n = ::write(STDERR_FILENO, text + at, size - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += std::size_t(n);
    }
  }
  void add(std::int64_t n) {
    char digits[24];
    int k = 0;
    // Negated as an unsigned number, because the lowest int64 has no positive counterpart. The
    // digits come out last first and are added backwards.
    std::uint64_t u = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
    do digits[k++] = char('0' + u % 10); while ((u /= 10) != 0);
    if (n < 0) add("-");
    while (k > 0) add(std::string_view(&digits[--k], 1));
  }
  // Six significant digits, as %g would give them (plain arithmetic: printf
  // is not safe in a handler).
  void add(double v) {
    // Only NaN differs from itself. It must go first: it fails every comparison below and would
    // reach the conversion to an integer, which is undefined for it.
    if (v != v) return add("nan");
    if (v < 0) {
      add("-");
      v = -v;
    }
    // Infinity and zero have to leave here, since dividing or multiplying them by ten never brings
    // them into 1 ... 10 and the loops would not end.
    if (v > 1.7976931348623157e308) return add("inf");
    if (v == 0) return add("0");
    int exponent = 0;
    while (v >= 10.0) v /= 10.0, ++exponent;
    while (v < 1.0) v *= 10.0, --exponent;
    // 1234.5 becomes 1.2345 with exponent 3, then 123450; without its trailing zero, and with the
    // point after the fourth digit, it prints as "1234.5".
    auto mantissa = std::int64_t(v * 1e5 + 0.5);  // 100000 ... 1000000
    // Rounding can carry into a seventh digit: 9.999996 gives 1000000, which becomes 100000 with
    // exponent 1 and prints as "10".
    if (mantissa >= 1000000) mantissa /= 10, ++exponent;
    char digits[6];
    for (int k = 5; k >= 0; --k, mantissa /= 10) digits[k] = char('0' + mantissa % 10);
    int last = 5;
    while (last > 0 && digits[last] == '0') --last;
    const auto add_digits = [&](int from, int to) {
      for (int k = from; k <= to; ++k) add(std::string_view(&digits[k], 1));
    };
    if (exponent >= 0 && exponent < 6) {
      // Runs to the units place even past the last nonzero digit, so that 100 keeps its zeros.
      add_digits(0, exponent);
      if (last > exponent) add("."), add_digits(exponent + 1, last);
    } else if (exponent < 0 && exponent >= -4) {
      add("0.");
      // One zero for each place between the point and the first digit: 0.00125 has exponent -3 and
      // gets two.
      for (int k = -1; k > exponent; --k) add("0");
      add_digits(0, last);
    } else {
      add_digits(0, 0);
      if (last > 0) add("."), add_digits(1, last);
      add("e");
      add(std::int64_t(exponent));
    }
  }
};

// A scratch folder holds plain files only.
void remove_folder(const char* path) {
  // Read by system call because opendir may allocate, which a handler must not do.
  const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        // The layout in which the kernel returns each record. The name runs on past its declared
        // single character up to a null, and length leads to the next record.
        struct entry {
          std::uint64_t inode;
          std::int64_t offset;
          unsigned short length;
          unsigned char type;
          char name[1];
        };
        const auto* e = reinterpret_cast<const entry*>(entries + at);
        const bool dots = e->name[0] == '.' && (e->name[1] == 0 || (e->name[1] == '.' && e->name[2] == 0));
        // Without flags this removes no subfolder; one left inside would make the rmdir below fail
        // and the folder stay.
        if (!dots) ::unlinkat(dir, e->name, 0);
        at += e->length;
      }
    }
    ::close(dir);
  }
  ::rmdir(path);
}

// Removes every recorded temporary and adds "START'T1', 'T2' not replaced:
// ..." for the files among them to `out` (nothing when there are none).
void remove_recorded(line& out, const char* start) {
  int removed = 0;
  for (slot& s : slots) {
    // A claimed slot may hold half a path, so it is passed over.
    if (s.state.load() != slot_live) continue;
    if (s.folder) {
      remove_folder(s.path);
      continue;
    }
    ::unlink(s.path);
    // The caller's start brings the opening quote of the first name; with "; '" two files give ";
    // 'a.csv', 'b.mat' not replaced: ...".
    out.add(removed++ ? ", '" : start);
    out.add(s.target);
    out.add("'");
  }
  if (removed == 1) out.add(" not replaced: its unfinished copy was removed");
  if (removed > 1) out.add(" not replaced: their unfinished copies were removed");
}

// The first of several ways to end the process at once (a stop, the time
// limit, a plug-in fault) does the work; one that comes after it, on
// another thread, waits for it to end the process.
void wait_unless_first() {
  // The exchange returns the old value, so exactly one caller sees false and goes on.
  if (stopping.exchange(true)) {
    for (;;) ::pause();
  }
}

extern "C" void on_stop(int signal_number) {
  wait_unless_first();
  const int saved_errno = errno;
  line out;
  // Back to the start of the line and erase it, so that no rest of a progress bar stays behind the
  // message.
  if (error_is_terminal) out.add("\r\33[K");
  out.add(tool_name);
  out.add(signal_number == SIGINT ? ": interrupted (SIGINT)" : ": stopped (SIGTERM)");
  switch (position_kind.load()) {
    case at_time:
      out.add(" at t = ");
      out.add(position_time.load());
      out.add(" s");
      break;
    case at_runs:
      out.add(" after ");
      out.add(runs_done.load());
      out.add(" of ");
      out.add(runs_total.load());
      out.add(" runs");
      break;
    default:
      break;
  }
  remove_recorded(out, "; '");
  out.add("\n");
  out.send();
  errno = saved_errno;
  ::_exit(128 + signal_number);
}

}  // namespace

void remove_unfinished(const char* tool) {
  wait_unless_first();
  const int saved_errno = errno;
  line out;
  out.add(tool ? tool : tool_name);
  out.add(": '");
  // The length with nothing listed yet. If only scratch folders were removed the size is still
  // this, and nothing is printed.
  const std::size_t bare = out.size;
  remove_recorded(out, "");
  if (out.size > bare) {
    out.add("\n");
    out.send();
  }
  errno = saved_errno;
}

void install(const char* tool) {
  // The name and the terminal flag are set before the handler is installed, as it reads both.
  tool_name = tool;
  error_is_terminal = ::isatty(STDERR_FILENO) == 1;
  struct sigaction action{};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  // Each signal holds back the other while the handler runs. Otherwise a second stop on the same
  // thread would wait in wait_unless_first for the very handler it had interrupted.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void note_time(double t) {
  position_time.store(t, std::memory_order_relaxed);
  position_kind.store(at_time, std::memory_order_relaxed);
}

void note_runs(std::int64_t done, std::int64_t total) {
  runs_done.store(done, std::memory_order_relaxed);
  runs_total.store(total, std::memory_order_relaxed);
  position_kind.store(at_runs, std::memory_order_relaxed);
}

temporary::temporary(const std::filesystem::path& path, const std::filesystem::path& target, bool folder)
    : slot_(-1) {
  // Made absolute now, so that the handler still finds the file if the working directory changes
  // later. The target is only printed and stays as given.
  const auto absolute = path.is_absolute() ? path : std::filesystem::absolute(path);
  for (int k = 0; k < slot_count && slot_ < 0; ++k) {
    int expected = slot_free;
    // Of several threads trying for the same free slot one succeeds, and the others move on to the
    // next. With no slot free, slot_ stays -1.
    if (!slots[k].state.compare_exchange_strong(expected, slot_claimed)) continue;
    slot& s = slots[k];
    s.folder = folder;
    if (copy_path(s.path, absolute) && copy_path(s.target, target)) {
      s.state.store(slot_live);
      slot_ = k;
    } else {
      // Gives the claim back, or the slot would be lost for the rest of the process.
      s.state.store(slot_free);
      return;
    }
  }
}

temporary::~temporary() {
  // Ends the record only; the file itself is not touched here.
  if (slot_ >= 0) slots[slot_].state.store(slot_free);
}

}  // namespace capfront::interrupt
