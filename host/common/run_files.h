// The files one run of a tool reads and writes. An output written over an
// input of its run (the netlist, an included file, the model, a table, a
// plug-in) destroys what the run was made from, and two outputs on one file
// leave only the last writer's: both are refused before anything runs.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace capfront {

struct run_file {
  std::filesystem::path path;
  std::string role;  // how a message names it: "the netlist", "-o", "the model's 'csv'"
};

// Throws std::invalid_argument naming the output and what it would replace
// when an output is one of the inputs or another output. Files that exist
// compare by identity (device and inode, through symbolic links), others
// by their normalised absolute path.
void check_run_files(std::span<const run_file> inputs, std::span<const run_file> outputs);

// The output `name` that a model file in `folder` gives, resolved against
// that folder. A file someone hands over must not write elsewhere: throws
// std::invalid_argument unless the path, symbolic links resolved, lies in
// the folder or below it.
std::filesystem::path output_inside(const std::filesystem::path& folder, const std::string& name);

}  // namespace capfront
