// A block declaration file read and checked against the block it declares,
// initialised at the examples' operating point. The first input byte picks
// the block; the rest is the file. A refusal is a block_error that starts
// with the file's name.
#include "block_declaration.h"
#include "block_operating_point.h"
#include "fuzz_support.h"
#include "json_parameters.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace capfront::blocks;
using capfront::fuzz::operating_blocks;

std::array<std::unique_ptr<block_instance>, operating_blocks.size()> instances;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};
  for (std::size_t k = 0; k < operating_blocks.size(); ++k) {
    const auto& [name, params] = operating_blocks[k];
    instances[k] = std::make_unique<block_instance>(block_plugin::open(name, folders),
                                                    parameters_from_json(nlohmann::json::parse(params), name));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % operating_blocks.size();
  const auto file = capfront::fuzz::write_private_file(std::string(operating_blocks[pick].name) + ".toml",
                                                       {reinterpret_cast<const char*>(data + 1), size - 1});
  try {
    check_declaration(read_block_declaration(file), *instances[pick]);
  } catch (const block_error& e) {
    if (!std::string_view(e.what()).starts_with(file.string()))
      capfront::fuzz::property_failed(std::string("a refusal that does not name the file: ") + e.what());
  }
  return 0;
}
