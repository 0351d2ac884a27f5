/*
 * Runs the progress bar against real descriptors and reads back what it wrote. Standard error is
 * pointed at a plain file or at a pseudo-terminal while run_bar drives a bar through its range.
 * The bar's lifetime ends inside run_bar, so its last output is there when the caller drains the
 * other end. Each redirect sits in its own block, so standard error is restored before the checks
 * report anything.
 */
#include "output_file.h"
#include "progress_bar.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

using capfront::output::progress_bar;

namespace {

// Standard error pointed somewhere else for as long as this lives.
class stderr_redirect {
 public:
  // The duplicate keeps the original standard error reachable after dup2 replaces it. The
  // descriptor passed in still belongs to the caller.
  explicit stderr_redirect(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~stderr_redirect() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Runs a bar over at least 0.35 s of wall time, long enough for three
// frames; returns the seconds it ran.
double run_bar(bool quiet, bool& shown) {
  auto began = std::chrono::steady_clock::now();
  progress_bar bar("transient", 0.0, 1e-3, quiet);
  shown = bar.shown();
  // 36 steps of at least 10 ms each make 0.36 s or more. Sleeps can overrun, so the measured time
  // is returned for the frame limit.
  for (int step = 0; step <= 35; ++step) {
    bar.update(step * 1e-3 / 35);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// Ends at end of file, or at the error a non-blocking descriptor gives when nothing is waiting.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// A pseudo-terminal: the bar's view of an interactive run.
struct terminal {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  int slave = -1;
  terminal() {
    // On failure slave stays -1, which the tests check before they use the terminal.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    // Without this, drain would wait forever on the master, because the slave is still open.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
};

}  // namespace

TEST(ProgressBar, SilentUnlessStandardErrorIsATerminalAndNotQuiet) {
  capfront::output::scratch_folder folder;
  int file = open((folder.path() / "stderr").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  // Starts as the opposite of the expected result, so the check cannot pass unless run_bar sets
  // it.
  bool shown = true;
  {
    stderr_redirect to_file(file);
    run_bar(false, shown);
  }
  EXPECT_FALSE(shown);
  // The duplicated descriptors share one file offset, so anything written would have moved it past
  // the text to be read.
  lseek(file, 0, SEEK_SET);
  EXPECT_EQ(drain(file), "");
  close(file);

  terminal tty;
  ASSERT_GE(tty.slave, 0) << "no pseudo-terminal";
  {
    stderr_redirect to_tty(tty.slave);
    run_bar(true, shown);
  }
  EXPECT_FALSE(shown);
  EXPECT_EQ(drain(tty.master), "");
}

TEST(ProgressBar, OnATerminalDrawsAFewFramesAndErasesItself) {
  terminal tty;
  ASSERT_GE(tty.slave, 0) << "no pseudo-terminal";
  bool shown = false;
  double seconds = 0.0;
  {
    stderr_redirect to_tty(tty.slave);
    seconds = run_bar(false, shown);
  }
  EXPECT_TRUE(shown);
  auto text = drain(tty.master);
  const std::string erase = "\r\033[K";
  std::size_t frames = 0;
  for (auto at = text.find(erase); at != std::string::npos; at = text.find(erase, at + 1)) ++frames;
  // A frame at most every 0.1 s (three at least in the 0.35 s), then the erase.
  EXPECT_GE(frames, 4u) << text;
  // Each frame begins with the erase sequence, so the count includes the final erase. A run of
  // 0.52 s allows 5 + 1 = 6.
  EXPECT_LE(frames, static_cast<std::size_t>(seconds / 0.1) + 1) << text;
  EXPECT_TRUE(text.ends_with(erase)) << text;
  EXPECT_NE(text.find("transient ["), std::string::npos) << text;
  EXPECT_NE(text.find("% "), std::string::npos) << text;
  EXPECT_NE(text.find(" elapsed, "), std::string::npos) << text;
  EXPECT_NE(text.find(" left"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << "a bar never scrolls the terminal";
}
