// The sfun commands, apart from their command line.
#pragma once

#include "block_instance.h"

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>

namespace capfront::sfun {

// Reads JSON lines from `in` and answers each with one line on `out`; a
// summary of the text the block printed goes to `log`. One block instance
// serves the whole stream. Returns the number of lines answered with an error.
int eval_stream(std::shared_ptr<const blocks::block_plugin> plugin, std::istream& in, std::ostream& out,
                std::ostream& log);

// Initialises the block with `params` (or, when null, with as many
// parameters as it declares, each 64 zeros) and describes what it declared.
std::string describe_block(std::shared_ptr<const blocks::block_plugin> plugin, const nlohmann::json* params);

}  // namespace capfront::sfun
