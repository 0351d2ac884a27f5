/*
 * Folds the messages of a run into one entry per block and text, found by a linear search, and
 * writes the entries out in order of first appearance.
 */
#include "message_summary.h"

#include <fmt/format.h>

namespace capfront::blocks {

void message_summary::add(const block_message& message) {
  std::string_view text = message.text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  for (auto& e : entries_) {
    if (e.block == message.block && e.text == text) {
      ++e.count;
      // Only the count and last time move; first_time keeps the value the entry was made with.
      e.last_time = message.time;
      return;
    }
  }
  entries_.push_back({message.block, std::string(text), 1, message.time, message.time});
}

std::string message_summary::report() const {
  std::string out;
  for (const auto& e : entries_) {
    if (e.count == 1)
      out += fmt::format("{}: \"{}\" at t = {}\n", e.block, e.text, e.first_time);
    else
      out += fmt::format("{}: \"{}\" {} times, t = {} to {}\n", e.block, e.text, e.count, e.first_time, e.last_time);
  }
  return out;
}

}  // namespace capfront::blocks
