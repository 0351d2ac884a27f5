/*
 * Finds a component by its lower-cased name or opens and checks it, holding the mutex throughout
 * so that two threads cannot load the same one; a load that throws leaves nothing cached.
 */
#include "component_cache.h"

#include "netlist_lines.h"

namespace capfront::circuit {

const loaded_component& component_cache::load(const std::string& component,
                                              std::span<const std::filesystem::path> folders) {
  const std::string key = lower_case(component);
  const std::lock_guard lock(mutex_);
  if (auto found = loaded_.find(key); found != loaded_.end()) return found->second;
  auto library = component_library::open(component, folders);
  auto declaration = load_declaration(library);
  return loaded_.emplace(key, loaded_component{std::move(library), std::move(declaration)}).first->second;
}

}  // namespace capfront::circuit
