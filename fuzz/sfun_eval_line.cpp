// One or more `sfun eval` lines applied to a block instance that a valid
// first line has set up at the example's operating point. The first input
// byte picks the block. Whatever the lines say, each is answered with
// exactly one JSON line.
#include "block_instance.h"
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

struct block_setup {
  const char* name;
  const char* first_line;  // parameters at the operating point of the examples
};
constexpr std::array<block_setup, 3> blocks = {{
    {"Arbolin",
     R"({"params": [[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3], )"
     R"([1e3, 10e3, 100e3, 10e-9, 100e-12], [1e-3]], "inputs": [1, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3]})"},
    {"Brevane",
     R"({"params": [[2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 23e-12, 25e-12, 0.95], [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3], )"
     R"([1e3, 10e3, 100e3, 10e-9, 100e-12], [1e-3]]})"},
    {"Cattrel",
     R"({"params": [[10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1], [1e-3]]})"},
}};

std::array<std::shared_ptr<const block_plugin>, 3> plugins;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};
  for (std::size_t k = 0; k < blocks.size(); ++k) plugins[k] = block_plugin::open(blocks[k].name, folders);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % blocks.size();
  const std::string lines(reinterpret_cast<const char*>(data + 1), size - 1);

  std::istringstream in(std::string(blocks[pick].first_line) + "\n" + lines);
  std::ostringstream out, log;
  capfront::sfun::eval_stream(plugins[pick], in, out, log);

  // One answer per line that is not blank, each a JSON object with either
  // "outputs" or "error"; the first line is valid and must not fail.
  std::istringstream given(std::string(blocks[pick].first_line) + "\n" + lines), answers(out.str());
  std::string line, answer;
  for (int n = 1; std::getline(given, line); ++n) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!std::getline(answers, answer)) capfront::fuzz::property_failed("line " + std::to_string(n) + " has no answer");
    const auto reply = nlohmann::json::parse(answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || reply.contains("outputs") == reply.contains("error"))
      capfront::fuzz::property_failed("line " + std::to_string(n) + " answered with " + answer);
    if (n == 1 && reply.contains("error")) capfront::fuzz::property_failed("the set-up line failed: " + answer);
  }
  if (std::getline(answers, answer)) capfront::fuzz::property_failed("an answer with no line: " + answer);
  return 0;
}
