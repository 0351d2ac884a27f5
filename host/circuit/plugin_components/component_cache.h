// Component plug-ins with their declaration files, each loaded once and then
// shared read-only by every circuit elaborated with the cache: the runs of
// a sweep or Monte Carlo, on any of its threads.
#pragma once

#include "component.h"
#include "declaration.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace capfront::circuit {

// A loaded component with its declaration, shared by all its instances.
struct loaded_component {
  component_library library;
  component_declaration declaration;
};

class component_cache {
 public:
  // The component of that name (any case), opened from `folders` the first
  // time; the folders must be the same at every call. Throws plugin_error or
  // the declaration's error, as component_library::open and load_declaration do.
  const loaded_component& load(const std::string& component, std::span<const std::filesystem::path> folders);

 private:
  std::mutex mutex_;
  std::map<std::string, loaded_component> loaded_;  // nodes stay put: elaborated circuits hold references
};

}  // namespace capfront::circuit
