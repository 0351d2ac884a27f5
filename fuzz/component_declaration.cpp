// A component declaration file read and checked against what the plug-in
// declares when set up without parameters. The first input byte picks the
// component; the rest is the file. The reader may only refuse a file with
// declaration_error.
#include "component.h"
#include "declaration.h"
#include "fuzz_support.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace {

using namespace capfront::circuit;

constexpr std::array<const char*, 4> names = {"Dorvik", "Elsmoor", "Fennick", "Galdry"};

std::array<std::optional<component_library>, names.size()> libraries;
// What each builder declares and each setup asks for without parameters.
std::array<std::optional<component_instance>, names.size()> unset;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};
  for (std::size_t k = 0; k < names.size(); ++k) {
    libraries[k].emplace(component_library::open(names[k], folders));
    unset[k].emplace(*libraries[k], std::map<std::string, double>{});
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % names.size();
  const auto file = capfront::fuzz::write_private_file(
      std::string(names[pick]) + ".toml", {reinterpret_cast<const char*>(data + 1), size - 1});
  try {
    const auto declaration = read_declaration(file);
    if (declaration.terminals.empty()) capfront::fuzz::property_failed("a declaration with no terminal was accepted");
    check_declaration(declaration, unset[pick]->group(), unset[pick]->parameter_names(), libraries[pick]->path());
  } catch (const declaration_error&) {
  }
  return 0;
}
