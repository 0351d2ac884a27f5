// A picture of a block diagram drawn by Graphviz (dot, run as a program):
// one box per block with its type and sample time, coloured by rate group,
// the wires as arrows from output port to input port, the blocks of a
// subsystem inside a frame named after it.
#pragma once

#include "block_graph.h"

#include <filesystem>
#include <string>

namespace capfront::sfun {

// The diagram in Graphviz's dot language.
std::string diagram_dot(const blocks::model& m, const blocks::block_schedule& s);

// Draws it as a PNG or an SVG, by the file's extension; throws
// std::runtime_error naming the file when dot is missing or fails.
void draw_diagram(const blocks::model& m, const blocks::block_schedule& s, const std::filesystem::path& file);

}  // namespace capfront::sfun
