#include "progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace capfront::output {
namespace {

using clock = std::chrono::steady_clock;
constexpr auto redraw_interval = std::chrono::milliseconds(100);
constexpr std::string_view erase_line = "\r\033[K";

// One write per frame, so nothing else printed lands in the middle of it.
void put(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written <= 0) return;  // a bar that cannot be drawn is no reason to stop a run
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string duration_text(double seconds) {
  auto s = static_cast<long long>(std::min(seconds, 359999.0));
  return s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60) : fmt::format("{}:{:02}", s / 60, s % 60);
}

int terminal_width() {
  winsize size{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace

progress_bar::progress_bar(std::string label, double start, double end, bool quiet)
    : label_(std::move(label)),
      start_(start),
      end_(end),
      shown_(!quiet && isatty(STDERR_FILENO)),
      began_(clock::now()),
      last_draw_(began_) {}

progress_bar::~progress_bar() { finish(); }

// A clock read when shown, nothing more, unless a frame is due.
void progress_bar::update(double position) {
  if (!shown_ || finished_) return;
  auto now = clock::now();
  if (now - last_draw_ < redraw_interval) return;
  last_draw_ = now;
  draw(position, now);
}

void progress_bar::draw(double position, clock::time_point now) {
  double done = end_ > start_ ? (position - start_) / (end_ - start_) : (position >= end_ ? 1.0 : 0.0);
  if (!(done >= 0.0)) done = 0.0;  // NaN too
  done = std::min(done, 1.0);
  double elapsed = std::chrono::duration<double>(now - began_).count();
  std::string left = done > 0.0 ? duration_text(elapsed * (1.0 - done) / done) : "?";
  std::string tail = fmt::format("] {:3.0f}%  {} elapsed, {} left", 100.0 * done, duration_text(elapsed), left);

  int width = terminal_width() - 1;  // never touch the last column: some terminals wrap there
  int bar = std::clamp(width - static_cast<int>(label_.size() + 2 + tail.size()), 10, 40);
  int full = static_cast<int>(done * bar);
  std::string line = label_ + " [" + std::string(full, '#') + std::string(bar - full, '-') + tail;
  line.resize(std::min<std::size_t>(line.size(), static_cast<std::size_t>(std::max(width, 1))));
  put(fmt::format("{}{}", erase_line, line));
  drawn_ = true;
}

void progress_bar::finish() {
  if (finished_) return;
  finished_ = true;
  if (drawn_) put(erase_line);
}

}  // namespace capfront::output
