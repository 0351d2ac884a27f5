// The CSV file of a table source: a header row naming the columns, time
// first, then one row per instant. It is read in one streaming pass that
// keeps only the time and the one column asked for, from a regular file no
// larger than the table limit (a FIFO, a device or a directory is refused
// before it is read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace capfront::blocks {

// 256 MiB unless CAPFRONT_TABLE_LIMIT_MB gives another whole number of MiB.
std::uintmax_t table_size_limit();

struct table_column {
  std::vector<double> time, value;
};

// The time and the column named `column` (else the second) of `file`.
// Throws std::invalid_argument "FILE[:ROW]: what is wrong"; every value
// must be a finite number in the tools' grammar, the times increasing.
// The runs of a sweep or Monte Carlo each build their own blocks: while one
// holds the column of a file, others asking for it (the same file by device
// and inode, unchanged in size and time) share it instead of reading it
// again. Safe to call from several threads.
std::shared_ptr<const table_column> read_table_file(const std::filesystem::path& file,
                                                    const std::optional<std::string>& column);

}  // namespace capfront::blocks
