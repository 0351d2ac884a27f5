// A netlist parsed from text and elaborated into its DAE (no integration).
// Includes resolve in a private folder that holds a few small files (one of
// them including itself, one a library of sections); an input that could
// name a file elsewhere (a '/' beside an include or a .lib, or in a
// component's name) is not tried. The reader may
// only refuse a netlist with netlist_error, the elaboration with a circuit,
// plug-in or declaration error. Components come from the build's plug-in
// folder and stay loaded, so that the coverage counters in them stay mapped.
#include "fuzz_support.h"
#include "circuit.h"
#include "component_cache.h"
#include "declaration.h"
#include "netlist.h"
#include "plugin_library.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace {

using namespace capfront::circuit;

std::filesystem::path top_file;
const std::filesystem::path folders[] = {CAPFRONT_BUILD_PLUGIN_DIR};
component_cache components;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  capfront::fuzz::write_netlist_includes();
  top_file = capfront::fuzz::private_folder() / "top.cir";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (capfront::fuzz::netlist_may_leave_the_folder(text)) return 0;
  try {
    const netlist n = parse_netlist(text, top_file);
    std::set<std::string> seen;
    for (const auto& e : n.elements) {
      if (!seen.insert(e.name).second) capfront::fuzz::property_failed("element '" + e.name + "' read twice");
      if (e.where.line < 1) capfront::fuzz::property_failed("element '" + e.name + "' has no line");
      if (e.component.find('/') != std::string::npos) return 0;
    }
    try {
      elaborate(n, folders, components);
    } catch (const circuit_error&) {
    } catch (const capfront::plugin_error&) {
    } catch (const declaration_error&) {
    }
  } catch (const netlist_error& e) {
    // An error in the top file names one of its lines.
    const long lines = std::max<long>(1, std::count(text.begin(), text.end(), '\n') + (text.ends_with('\n') ? 0 : 1));
    if (e.where.file == top_file && (e.where.line < 1 || e.where.line > lines))
      capfront::fuzz::property_failed("an error names line " + std::to_string(e.where.line) + " of " +
                                      std::to_string(lines) + ": " + e.what());
  }
  return 0;
}
