// A progress bar on standard error for long runs: shown only when standard
// error is a terminal (and not asked to be quiet), redrawn at most a few
// times a second, erased when the run ends.
#pragma once

#include <chrono>
#include <string>

namespace capfront::output {

class progress_bar {
 public:
  // Progress runs from `start` to `end` (simulated time, or runs done).
  progress_bar(std::string label, double start, double end, bool quiet = false);
  ~progress_bar();  // erases the bar
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  bool shown() const { return shown_; }
  // Cheap when nothing needs redrawing: safe to call at every solver step.
  void update(double position);
  void finish();

 private:
  void draw(double position, std::chrono::steady_clock::time_point now);

  std::string label_;
  double start_, end_;
  bool shown_;
  bool finished_ = false;
  bool drawn_ = false;  // something is on the line to erase
  std::chrono::steady_clock::time_point began_, last_draw_;
};

}  // namespace capfront::output
