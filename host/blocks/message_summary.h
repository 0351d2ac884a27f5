// Text that blocks print, gathered over a run: a message repeated at many
// sample hits is shown once with its count and its first and last time.
#pragma once

#include "block_instance.h"

#include <string>
#include <vector>

namespace capfront::blocks {

struct repeated_message {
  std::string block;
  std::string text;
  long count;
  double first_time, last_time;
};

class message_summary {
 public:
  // The text without the line breaks that end it: "done\n" and "done" are
  // one message.
  void add(const block_message& message);
  // One line per distinct message, in order of first appearance.
  std::string report() const;
  size_t distinct() const { return entries_.size(); }

 private:
  std::vector<repeated_message> entries_;
};

}  // namespace capfront::blocks
