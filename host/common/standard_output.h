// The tools' standard output, kept for their own words. A plug-in runs in
// the tool's process, and what it prints to file descriptor 1 (printf,
// std::cout, write(1, ...)) would land inside the CSV table on standard
// output or between sfun eval's JSON answers. keep_standard_output() gives
// the tool's output a descriptor of its own and points descriptor 1 at
// standard error, where a plug-in's text is read as the diagnostic it is.
#pragma once

#include <filesystem>
#include <ostream>

namespace capfront::output {

// Once, after the command line is read (its --help goes to std::cout):
// from then on standard_output() writes to what descriptor 1 was, and
// descriptor 1 is a copy of 2. Throws std::system_error if no descriptor
// is left.
void keep_standard_output();

// The stream of the tool's own output: std::cout until kept. Flushed at
// exit; a terminal sees each write as it is made.
std::ostream& standard_output();

// A new descriptor (close-on-exec) onto the tool's own output, for a file
// named /dev/stdout, /dev/fd/1 or /proc/self/fd/1; -1 for any other name or
// before keep_standard_output().
int open_standard_output(const std::filesystem::path& file);

}  // namespace capfront::output
