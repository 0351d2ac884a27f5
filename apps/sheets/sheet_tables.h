// The generated part of a component's or block's sheet in docs/components:
// its terminals or ports and every parameter, from its declaration file.
#pragma once

#include "block_declaration.h"
#include "declaration.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace capfront::sheets {

// A declaration that leaves out what a sheet shows: the message names the
// file and the parameter.
struct undocumented : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Markdown tables. `asked` are the parameters the component's setup asks
// for: each one but the node parameters (p1.GMIN) must be declared with a
// description, a default and a range.
std::string component_tables(const circuit::component_declaration& declaration, const std::vector<std::string>& asked);
std::string block_tables(const blocks::block_declaration& declaration);

}  // namespace capfront::sheets
