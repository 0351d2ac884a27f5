// What both tools do the same way around their commands: the command line's
// usage errors, --version, and output that cannot be written.
#pragma once

#include "cli_forward.h"
#include "exit_status.h"

#include <optional>
#include <string>

namespace capfront::tools {

// Exit statuses: 0 success, 1 a request answered by an error (sfun eval),
// exit_user_error for a usage error or any other failure (exit_status.h).

// Gives `app` a --version flag printing "TOOL VERSION".
void add_version_flag(CLI::App& app);

// Parses the command line. Returns the exit status when the tool is done
// already: 0 after --help or --version, 2 after a usage error, which is
// reported on standard error in one line with a hint to --help.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// Flushes standard output and says whether everything written reached it;
// if not, reports "TOOL: cannot write standard output" on standard error.
bool output_written(const std::string& tool);

// Whether standard input can be read (it is open and no directory); if not,
// reports "TOOL: cannot read standard input: WHY" on standard error.
bool input_readable(const std::string& tool);
// After reading standard input through std::cin to its end: whether the end
// was the end of the data and not a read error (reported as above).
bool input_read_to_end(const std::string& tool);

}  // namespace capfront::tools
