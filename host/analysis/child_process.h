// One run in a child process: the child writes its result on a pipe at file
// descriptor 3; its standard error is kept for its message, its standard
// output goes to /dev/null. Whatever the child does (crash, exit, hang past
// its time), the parent gets an outcome and goes on.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace capfront::analysis {

// The file descriptor a child writes its result on.
inline constexpr int child_result_fd = 3;

struct child_outcome {
  std::string result;   // the bytes written on the result pipe
  std::string failure;  // empty when the child exited 0; else "crashed: SIGSEGV", "exit 4: MESSAGE", "time limit ..."
};

// Starts `command` (the program as its first word, found on PATH unless it
// has a '/'; "/proc/self/exe" is this program) with an environment from
// which mpirun's variables are removed, so that a child is a plain start.
// Kills it when it runs past `time_limit` seconds and a grace (a tenth of
// the limit, at least a second), so that a child which keeps the same limit
// itself stops first and says so in its own words.
child_outcome run_child(std::span<const std::string> command, std::optional<double> time_limit);

// In a child: writes `bytes` on the result pipe. False when there is none
// (the process was started by hand) or it cannot be written.
bool write_child_result(const std::string& bytes);

}  // namespace capfront::analysis
