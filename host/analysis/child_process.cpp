/*
 * Runs a command with two pipes back to the parent, one for its result and one for its messages,
 * and turns the way it ended into a result or a failure text. The parent spawns the child, drops
 * its own copies of the write ends, and polls both pipes until each has ended or the deadline
 * passes. Only then does it wait for the child and read its exit status. The child's side is the
 * last function, which sends the result bytes and closes the descriptor.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace capfront::analysis {
namespace {

// A descriptor closed when it goes.
struct descriptor {
  // -1 means nothing is held; close() puts it back, so closing early and then destroying is
  // harmless.
  int fd = -1;
  descriptor() = default;
  explicit descriptor(int f) : fd(f) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A pipe whose ends lie above the standard descriptors and the result's, so
// that the child's dup2 onto 2 and 3 never meets one of them.
void open_pipe(descriptor& read_end, descriptor& write_end) {
  int ends[2];
  // Close-on-exec keeps these descriptors out of spawned programs. A stray copy of a write end in
  // another child would keep the reader from seeing the end of the pipe.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(fmt::format("cannot open a pipe: {}", std::strerror(errno)));
  for (int k = 0; k < 2; ++k) {
    // Takes the lowest free descriptor from 10 up.
    const int high = fcntl(ends[k], F_DUPFD_CLOEXEC, 10);
    ::close(ends[k]);
    if (high < 0) throw std::runtime_error(fmt::format("cannot open a pipe: {}", std::strerror(errno)));
    (k == 0 ? read_end : write_end).fd = high;
  }
}

// mpirun's variables would make a child join the MPI job.
std::vector<char*> plain_environment() {
  // Holds pointers into environ, not copies, so the environment must not change while the list is
  // in use.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (!v.starts_with("OMPI_") && !v.starts_with("PMIX_")) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The child's last line on standard error: its own words on why it stopped.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  // "a\nb\n" is trimmed to "a\nb" and gives "b"; a text without a newline is returned whole.
  const auto newline = text.rfind('\n');
  return std::string(newline == std::string_view::npos ? text : text.substr(newline + 1));
}

std::string signal_name(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? fmt::format("SIG{}", abbreviation) : fmt::format("signal {}", signal);
}

}  // namespace

child_outcome run_child(std::span<const std::string> command, std::optional<double> time_limit) {
  descriptor result_read, result_write, error_read, error_write;
  open_pipe(result_read, result_write);
  open_pipe(error_read, error_write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copies that dup2 makes on 2 and 3 do not carry close-on-exec, so these two survive into
  // the program.
  posix_spawn_file_actions_adddup2(&actions, error_write.fd, 2);
  posix_spawn_file_actions_adddup2(&actions, result_write.fd, child_result_fd);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  auto env = plain_environment();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno; no child exists then, so there
  // is none to wait for.
  if (spawned != 0) return {{}, fmt::format("cannot start '{}': {}", command[0], std::strerror(spawned))};
  // While the parent held a write end, its own reads would never reach the end of the pipe.
  result_write.close();
  error_write.close();

  // Read both pipes to their ends, or until the time is up.
  child_outcome out;
  std::string errors;
  bool timed_out = false;
  // A limit of 5 s allows 6 s, one of 60 s allows 66 s.
  const double allowed = time_limit ? *time_limit + std::max(1.0, 0.1 * *time_limit) : 0.0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(allowed);
  char buffer[65536];
  while (result_read.fd >= 0 || error_read.fd >= 0) {
    pollfd fds[2] = {{result_read.fd, POLLIN, 0}, {error_read.fd, POLLIN, 0}};
    int wait_ms = -1;
    if (time_limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      // The cast drops the fraction, so 1.6 ms left waits 2 ms instead of waking just before the
      // deadline. The cap keeps the value within an int; a longer wait just goes round the loop
      // again.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // poll skips a negative descriptor, so a pipe already closed is ignored. A hang-up must be
      // read too: it may leave bytes behind, and the read that returns 0 is what closes the end.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      descriptor& from = k == 0 ? result_read : error_read;
      if (n <= 0) {
        from.close();
        continue;
      }
      std::string& into = k == 0 ? out.result : errors;
      into.append(buffer, static_cast<std::size_t>(n));
      // Above 65536 bytes only the last 32768 are kept, so a chatty child cannot grow this without
      // bound.
      if (k == 1 && errors.size() > (1u << 16)) errors.erase(0, errors.size() - (1u << 15));  // the end says why
    }
  }
  // Must come before waitpid, which would otherwise block on a child that hangs.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, since the SIGKILL sent above would otherwise be reported as a crash.
  if (timed_out) {
    out.failure = fmt::format("time limit: stopped after {} s ({} s and the grace)", allowed, *time_limit);
  } else if (WIFSIGNALED(status)) {
    out.failure = "crashed: " + signal_name(WTERMSIG(status));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    const auto message = last_line(errors);
    out.failure = fmt::format("exit {}: {}", WEXITSTATUS(status), message.empty() ? "no message" : message);
  }
  // A child that failed may have written part of its result; the caller never gets it.
  if (!out.failure.empty()) out.result.clear();
  return out;
}

bool write_child_result(const std::string& bytes) {
  // Only asks whether the descriptor is open, without changing it.
  if (fcntl(child_result_fd, F_GETFD) < 0) return false;
  std::string_view rest(bytes);
  while (!rest.empty()) {
    // A pipe may take fewer bytes than offered, so the loop goes on with what is left.
    const ssize_t n = write(child_result_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(child_result_fd) == 0;
}

}  // namespace capfront::analysis
