// netsim list: the component plug-ins a netlist can name.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace capfront::netsim {

// Every component plug-in in `folders` (the first of each name), with its
// description and the nodes a netlist element gives, in order, from its
// declaration file; then the built-in devices under their own heading.
std::string list_components(std::span<const std::filesystem::path> folders);

}  // namespace capfront::netsim
