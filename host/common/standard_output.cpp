/*
 * Copies descriptor 1 to a private one, then points 1 at standard error. The one static object
 * behind kept() is the shared state: while it is null, standard_output() answers std::cout and
 * open_standard_output() answers -1.
 */
#include "standard_output.h"

#include "descriptor_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <system_error>

namespace capfront::output {
namespace {

// The kept output: its descriptor, and a stream over it that is flushed when
// the program ends, as std::cout is.
struct kept_output {
  int fd;
  descriptor_buffer buffer;
  std::ostream stream;
  explicit kept_output(int descriptor) : fd(descriptor), buffer(descriptor, false), stream(&buffer) {
    if (::isatty(descriptor)) stream.setf(std::ios::unitbuf);
  }
  ~kept_output() { stream.flush(); }
};

std::unique_ptr<kept_output>& kept() {
  static std::unique_ptr<kept_output> output;
  return output;
}

}  // namespace

void keep_standard_output() {
  if (kept()) return;
  // Text still buffered here would otherwise follow descriptor 1 to standard error.
  std::cout.flush();
  // Asks for 3 or higher, so the copy cannot land on a standard descriptor that happens to be
  // closed.
  const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
    throw std::system_error(errno, std::generic_category(), "cannot keep standard output");
  kept() = std::make_unique<kept_output>(own);
}

std::ostream& standard_output() { return kept() ? kept()->stream : std::cout; }

int open_standard_output(const std::filesystem::path& file) {
  if (!kept()) return -1;
  const std::string name = file.lexically_normal().string();
  if (name != "/dev/stdout" && name != "/dev/fd/1" && name != "/proc/self/fd/1") return -1;
  // Text already buffered must come before what is written through the new descriptor.
  kept()->stream.flush();
  return ::fcntl(kept()->fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace capfront::output
