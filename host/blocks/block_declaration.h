// A block's declaration file (NAME.toml beside the plug-in): the names a
// model file uses for the block's dialog parameters, their elements in order
// and its ports, with units. The plug-in itself knows none of these names.
#pragma once

#include "block_instance.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace capfront::blocks {

struct element_declaration {
  std::string name;
  std::string unit;
  std::optional<double> default_value;  // an element the block never reads may be left out
  std::string description;              // for the reference: one line
  std::string range;                    // the values the block's check accepts, in words
};

struct parameter_declaration {
  std::string name;   // as a model file writes it: "tias"
  std::string label;  // as the block's messages write it: "TIAs"
  std::vector<element_declaration> elements;
  // The index of the element of that name, or -1.
  int element_index(std::string_view element) const;
};

struct port_declaration {
  std::string name;
  std::string unit;
  int width = 1;
  bool complex = false;
  std::string description;  // for the reference: one line
};

struct block_declaration {
  std::filesystem::path file;
  std::string block;
  std::string description;  // one line: what the block models
  std::vector<parameter_declaration> parameters;
  std::vector<port_declaration> inputs, outputs;

  int parameter_index(std::string_view name) const;  // -1 when there is none
  int input_index(std::string_view name) const;
  int output_index(std::string_view name) const;
};

// The names in declaration order, for messages that list them.
std::vector<std::string> parameter_names(const block_declaration& declaration);
std::vector<std::string> element_names(const parameter_declaration& parameter);

// Reads a declaration file; throws block_error naming the file, line and
// column of what is wrong.
block_declaration read_block_declaration(const std::filesystem::path& file);

// The declaration beside a plug-in: the same path with the extension .toml.
block_declaration declaration_of(const block_plugin& plugin);

// Throws block_error when the file says other than the initialised block:
// its parameter count, its port counts or a port's width.
void check_declaration(const block_declaration& declaration, const block_instance& block);

}  // namespace capfront::blocks
