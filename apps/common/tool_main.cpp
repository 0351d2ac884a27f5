#include "tool_main.h"

#include "standard_output.h"
#include "study_command_line.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace capfront::tools {

void add_version_flag(CLI::App& app) { app.set_version_flag("--version", app.get_name() + " " + CAPFRONT_VERSION); }

namespace {

// The words of the usage error, or an unknown command named as one: CLI11
// takes a word that is no subcommand for an extra argument.
std::string usage_problem(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  if (argc > 1 && argv[1][0] != '-' && !app.get_subcommands({}).empty()) {
    bool known = false;
    for (const auto* command : app.get_subcommands({})) known = known || command->check_name(argv[1]);
    if (!known) return "unknown command '" + std::string(argv[1]) + "'";
  }
  return error.what();
}

}  // namespace

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  remember_command_line(argc, argv);
  // With standard output closed, the first file opened would take its place.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    std::cerr << app.get_name() << ": cannot write standard output: it is closed\n";
    return exit_user_error;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done);  // --help or --version, printed on standard output
  } catch (const CLI::ParseError& error) {
    // Name the subcommand whose command line is at fault, if any.
    const CLI::App* at = &app;
    for (auto* command : app.get_subcommands()) at = command;
    const std::string help = at == &app ? app.get_name() + " --help" : app.get_name() + " " + at->get_name() + " --help";
    std::cerr << app.get_name() << ": " << usage_problem(app, error, argc, argv) << "\n"
              << "Run '" << help << "' for more information.\n";
    return exit_user_error;
  }
  try {
    output::keep_standard_output();
    return std::nullopt;
  } catch (const std::system_error& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n";
    return exit_user_error;
  }
}

bool output_written(const std::string& tool) {
  auto& out = output::standard_output();
  out.flush();
  if (out.good()) return true;
  std::cerr << tool << ": cannot write standard output" << (errno ? std::string(": ") + std::strerror(errno) : "")
            << "\n";
  return false;
}

bool input_readable(const std::string& tool) {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) {
    std::cerr << tool << ": cannot read standard input: " << std::strerror(errno) << "\n";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    std::cerr << tool << ": cannot read standard input: it is a directory\n";
    return false;
  }
  return true;
}

bool input_read_to_end(const std::string& tool) {
  if (!std::ferror(stdin)) return true;
  std::cerr << tool << ": cannot read standard input\n";
  return false;
}

}  // namespace capfront::tools
