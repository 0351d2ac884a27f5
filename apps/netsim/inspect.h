// netsim inspect: one component instance, every method evaluated once.
#pragma once

#include "component.h"
#include "json_io.h"

#include <optional>
#include <string>
#include <vector>

namespace capfront::netsim {

// Instantiates `library` with the NAME=VALUE `assignments`, evaluates the
// group methods and then every equation method once with `inputs` (all 0.0
// if absent) and `modes` (if absent: the output of group slot 1), and
// describes it all as one JSON object. Throws std::exception with a message
// naming what is wrong.
ordered_json inspect(const circuit::component_library& library, const std::vector<std::string>& assignments,
                     const std::optional<std::string>& inputs, const std::optional<std::string>& modes);

}  // namespace capfront::netsim
