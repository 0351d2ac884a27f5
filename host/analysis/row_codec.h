// Rows as bytes, for rows that travel between processes: from an MPI rank to
// rank 0, from an isolated run's child process to its parent. Doubles go as
// their 8 bytes, so every value arrives bit for bit (NaNs and -0 included).
#pragma once

#include "run_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace capfront::analysis {

// Appends the row to `bytes`.
void pack_row(const run_row& row, std::string& bytes);

// Reads the rows `bytes` holds, each with `parameters` drawn values and
// `measurements` measurements. Throws std::runtime_error when the bytes end
// inside a row or hold a row of another shape.
std::vector<run_row> unpack_rows(std::string_view bytes, std::size_t parameters, std::size_t measurements);

}  // namespace capfront::analysis
