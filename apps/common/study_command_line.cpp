/*
 * Holds the parts of a study's command line that do not depend on one tool's options. The words
 * saved by remember_command_line are what study_request_of copies into a request, so they must be
 * saved before a request is built. The two refusing functions turn away options that do not fit
 * the kind of run, one with an exit status and the other with an exception.
 */
#include "study_command_line.h"

#include "study_run.h"
#include "tool_main.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <stdexcept>

namespace capfront::tools {

void add_isolation_options(CLI::App& command, analysis::isolation_request& into) {
  command.add_flag("--isolate", into.isolate,
                   "run each run of a sweep or Monte Carlo in a child process of its own: a run that crashes or exits "
                   "fails alone, with the reason in the table");
  // The empty group keeps this option out of the help while it still parses.
  command.add_option(analysis::isolated_run_option, into.child_run, "(for the tool itself) be the child of this run")
      ->group("");
}

namespace {
std::vector<std::string> words;
}

// Copies the words, the program's name included, and replaces any kept before.
void remember_command_line(int argc, char** argv) { words.assign(argv, argv + argc); }

const std::vector<std::string>& command_line() { return words; }

std::optional<int> refuse_study_options(const analysis::study_request& request, std::string_view tool) {
  try {
    analysis::refuse_study_options(request);
    return std::nullopt;
  } catch (const analysis::study_usage_error& e) {
    std::cerr << tool << ": " << e.what() << '\n';
    return exit_user_error;
  }
}

void refuse_one_run_outputs(std::initializer_list<std::pair<const char*, bool>> options) {
  std::vector<std::string> given;
  for (const auto& [name, is_given] : options)
    if (is_given) given.push_back(name);
  if (given.empty()) return;
  std::string named = given.front();
  // The last name is joined with "and", the others with commas: three names read "A, B and C".
  for (std::size_t k = 1; k < given.size(); ++k) named += (k + 1 == given.size() ? " and " : ", ") + given[k];
  throw std::invalid_argument(named + (given.size() == 1 ? " writes" : " write") +
                              " the table of one run; a sweep or Monte Carlo writes its run table (--table, --mat, "
                              "else standard output) and draws it with --hist, --scatter and --report");
}

}  // namespace capfront::tools
