#include "study_command_line.h"

#include "study_run.h"
#include "tool_main.h"

#include <iostream>

namespace capfront::tools {

void add_isolation_options(CLI::App& command, analysis::isolation_request& into) {
  command.add_flag("--isolate", into.isolate,
                   "run each run of a sweep or Monte Carlo in a child process of its own: a run that crashes or exits "
                   "fails alone, with the reason in the table");
  command.add_option(analysis::isolated_run_option, into.child_run, "(for the tool itself) be the child of this run")
      ->group("");
}

namespace {
std::vector<std::string> words;
}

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

}  // namespace capfront::tools
