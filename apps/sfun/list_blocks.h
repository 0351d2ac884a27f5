// sfun list: the block plug-ins a model file can name.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace capfront::sfun {

// Every block plug-in in `folders` (the first of each name), with its
// description and its input and output ports from its declaration file.
std::string list_blocks(std::span<const std::filesystem::path> folders);

}  // namespace capfront::sfun
