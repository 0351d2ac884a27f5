// A block model file read, its blocks built, and its schedule planned (no
// run). Plug-ins are looked up by name in the build's plug-in folder, and the
// files a model names resolve in a private folder: an input that could name
// a plug-in or a file elsewhere (a '/' or an escape near "plugin" or "file")
// is not tried. Any refusal names the model file.
#include "block_graph.h"
#include "fuzz_support.h"
#include "model_file.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::filesystem::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};

// Held open for the whole run: libFuzzer counts coverage in the plug-ins'
// own memory, which must stay mapped when a model lets its blocks go.
std::vector<std::shared_ptr<const capfront::blocks::block_plugin>> plugins;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* name : {"Arbolin", "Brevane", "Cattrel"})
    plugins.push_back(capfront::blocks::block_plugin::open(name, folders));
  capfront::fuzz::write_private_file("samples.csv", "time,value\n0,0\n1e-3,1\n2e-3,-1\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (capfront::fuzz::model_may_leave_the_folder(text)) return 0;
  const auto file = capfront::fuzz::write_private_file("model.toml", text);
  try {
    auto m = capfront::blocks::read_model(file, folders);
    capfront::blocks::plan_schedule(m);
  } catch (const std::exception& e) {
    if (!std::string_view(e.what()).starts_with(file.string()))
      capfront::fuzz::property_failed(std::string("a refusal that does not name the model file: ") + e.what());
  }
  return 0;
}
