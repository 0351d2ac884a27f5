// How much memory a run may fill with the rows it keeps for the outputs
// that need the whole table (a MAT-file, a plot, a report, a measurement),
// checked before the run starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace capfront::output {

// Half of the machine's physical memory: room for the rest of the run and
// for whatever else the machine does.
std::uint64_t default_memory_budget();

// A size as --max-memory takes it: a number of bytes with an optional
// suffix k, M, G or T (powers of 1024; "KiB", "MB" and the like read the
// same), such as "512M", "1.5G", "2000000". Throws std::invalid_argument
// naming `what`.
std::uint64_t read_memory_size(std::string_view text, const std::string& what);

// "1.5 GiB", "730 MiB", "12 KiB", "100 B".
std::string memory_text(double bytes);

// What a run will keep: `rows` rows of `values` doubles each, for
// `needed_by` ("the MAT-file and the plot"). Throws std::invalid_argument
// when that exceeds `budget`, with the estimate and the ways out.
void check_kept_rows(double rows, std::size_t values, std::uint64_t budget, std::string_view needed_by);

// A hierarchy (subcircuit instances, subsystem files) that would make
// `count` items (`what`: "elements", "blocks") of at least `each` bytes:
// why it does not fit `budget`, or nothing when it does. Weighed before
// anything is expanded.
std::optional<std::string> expansion_over_budget(double count, double each, std::uint64_t budget, std::string_view what);

// The same for a table streamed to `file` (`option` names it: "-o"): at
// least `rows` rows of `values` numbers of two characters each (one digit
// and a comma or the line's end) must fit the free space of its file
// system. Throws std::invalid_argument when they cannot; a device or a
// pipe, and a file system that does not say, are not weighed.
void check_streamed_rows(double rows, std::size_t values, const std::filesystem::path& file, std::string_view option);

}  // namespace capfront::output
