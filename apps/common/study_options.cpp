/*
 * Declares --seed and --jobs with validators that see the option's text before CLI11 converts it.
 * Each validator returns an empty string to accept the text, or the message of the usage error.
 */
#include "study_options.h"

#include <CLI/CLI.hpp>
#include <charconv>

namespace capfront::tools {

CLI::Option* add_seed_option(CLI::App& command, std::uint64_t& seed, const std::string& description) {
  const CLI::Validator whole_number(
      [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [last, error] = std::from_chars(text.data(), end, value);
        // The whole text must be one number: from_chars stops at the point of "1.5", so `last` is
        // not `end`, and 18446744073709551616 sets `error` as out of range.
        if (text.empty() || text[0] < '0' || text[0] > '9' || error != std::errc{} || last != end)
          return "'" + text.substr(0, 40) + (text.size() > 40 ? "'..." : "'") +
                 " is not a seed: a seed is a whole number from 0 to 18446744073709551615";
        return {};
      },
      "SEED");
  // The default shown in the help is the value `seed` holds at this call, so set it beforehand.
  return command.add_option("--seed", seed, description)->check(whole_number)->capture_default_str();
}

CLI::Option* add_jobs_option(CLI::App& command, int& jobs, const std::string& description) {
  // Checked as digits before CLI11 reads the number, which takes 1e3 for no
  // integer and says it is out of range.
  const CLI::Validator threads(
      [](std::string& text) -> std::string {
        int value = -1;
        const char* end = text.data() + text.size();
        const auto [last, error] = std::from_chars(text.data(), end, value);
        // The test of the first character is what refuses "-1", since from_chars reads a minus
        // sign into an int. "4097" parses and fails on the limit.
        if (text.empty() || text[0] < '0' || text[0] > '9' || error != std::errc{} || last != end || value > 4096)
          return "'" + text.substr(0, 40) + (text.size() > 40 ? "'..." : "'") +
                 " is not a number of threads: a whole number from 0 to 4096";
        return {};
      },
      "THREADS");
  return command.add_option("--jobs", jobs, description)->check(threads)->capture_default_str();
}

}  // namespace capfront::tools
