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
#include <memory>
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

// CLI11 lays out help lines at any length: wrap each past 80 columns at its
// spaces, continuing under the start of the line's description (after its
// first run of two or more spaces) or under its own indentation.
std::string wrapped_to_80(const std::string& help) {
  constexpr std::size_t columns = 80;
  std::string out;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(start, end - start);
    start = end + 1;
    const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
    const std::size_t gap = line.find("  ", indent);
    const std::size_t described = gap == std::string::npos ? std::string::npos : line.find_first_not_of(' ', gap);
    std::size_t hang = described != std::string::npos && described < columns / 2 ? described : indent;
    if (hang >= columns / 2) hang = 4;
    while (line.size() > columns) {
      std::size_t cut = line.rfind(' ', columns);
      if (cut == std::string::npos || cut <= hang) cut = line.find(' ', columns);
      if (cut == std::string::npos) break;
      out += line.substr(0, cut) + "\n";
      const std::size_t rest = line.find_first_not_of(' ', cut);
      line = std::string(hang, ' ') + (rest == std::string::npos ? "" : line.substr(rest));
    }
    out += line + (end < help.size() ? "\n" : "");
  }
  return out;
}

struct formatter_80 : CLI::Formatter {
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    return wrapped_to_80(CLI::Formatter::make_help(app, std::move(name), mode));
  }
};

void use_80_columns(CLI::App& app, const std::shared_ptr<formatter_80>& formatter) {
  app.formatter(formatter);
  for (auto* command : app.get_subcommands([](CLI::App*) { return true; })) use_80_columns(*command, formatter);
}

}  // namespace

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  remember_command_line(argc, argv);
  use_80_columns(app, std::make_shared<formatter_80>());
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
