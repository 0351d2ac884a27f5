// One or more `sfun eval` lines applied to a block instance that a valid
// first line has set up at the example's operating point. The first input
// byte picks the block. Whatever the lines say, each is answered with
// exactly one JSON line.
#include "block_instance.h"
#include "block_operating_point.h"
#include "fuzz_support.h"
#include "sfun_commands.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

using capfront::blocks::block_plugin;
using capfront::fuzz::operating_blocks;

std::string first_line(std::size_t pick) {
  return std::string(R"({"params": )") + operating_blocks[pick].params + "}";
}

std::array<std::shared_ptr<const block_plugin>, operating_blocks.size()> plugins;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};
  for (std::size_t k = 0; k < operating_blocks.size(); ++k)
    plugins[k] = block_plugin::open(operating_blocks[k].name, folders);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % operating_blocks.size();
  const std::string lines(reinterpret_cast<const char*>(data + 1), size - 1);

  std::istringstream in(first_line(pick) + "\n" + lines);
  std::ostringstream out, log;
  capfront::sfun::eval_stream(plugins[pick], in, out, log);

  // One answer per line that is not blank, each a JSON object with either
  // "outputs" or an "error" that names the line; the first line is valid.
  std::istringstream given(first_line(pick) + "\n" + lines), answers(out.str());
  std::string line, answer;
  for (int n = 1; std::getline(given, line); ++n) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!std::getline(answers, answer)) capfront::fuzz::property_failed("line " + std::to_string(n) + " has no answer");
    const auto reply = nlohmann::json::parse(answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || reply.contains("outputs") == reply.contains("error"))
      capfront::fuzz::property_failed("line " + std::to_string(n) + " answered with " + answer);
    if (reply.contains("error") && (n == 1 || reply.value("line", 0) != n))
      capfront::fuzz::property_failed("line " + std::to_string(n) + " (the first sets the block up) answered with " + answer);
  }
  if (std::getline(answers, answer)) capfront::fuzz::property_failed("an answer with no line: " + answer);
  return 0;
}
