#include "plugin_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace capfront {
namespace fs = std::filesystem;

namespace {

fs::path executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path{} : exe.parent_path();
}

void split_path_list(std::string_view list, std::vector<fs::path>& out) {
  while (!list.empty()) {
    auto colon = list.find(':');
    auto item = list.substr(0, colon);
    if (!item.empty()) out.emplace_back(item);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
}

std::string stem_of(const fs::path& path) {
  std::string file = path.filename().string();
  if (file.size() > plugin_extension.size() && file.ends_with(plugin_extension))
    file.resize(file.size() - plugin_extension.size());
  return file;
}

}  // namespace

std::vector<fs::path> plugin_search_folders(std::span<const std::string> command_line_folders) {
  std::vector<fs::path> folders;
  for (const auto& list : command_line_folders) split_path_list(list, folders);
  if (const char* env = std::getenv("CAPFRONT_PLUGIN_PATH")) split_path_list(env, folders);
  if (fs::path exe = executable_folder(); !exe.empty()) {
    fs::path installed = exe / ".." / "lib" / "capfront" / "plugins";
    std::error_code ec;
    if (fs::is_directory(installed, ec)) folders.push_back(installed.lexically_normal());
  }
#ifdef CAPFRONT_BUILD_PLUGIN_DIR
  folders.emplace_back(CAPFRONT_BUILD_PLUGIN_DIR);
#endif
  return folders;
}

void plugin_library::closer::operator()(void* handle) const {
  if (handle) dlclose(handle);
}

plugin_library::plugin_library(std::unique_ptr<void, closer> handle, fs::path path)
    : handle_(std::move(handle)), path_(std::move(path)), name_(stem_of(path_)) {}

plugin_library plugin_library::open(std::string_view name_or_path, std::span<const fs::path> folders) {
  std::vector<fs::path> candidates;
  if (name_or_path.find('/') != std::string_view::npos) {
    candidates.emplace_back(name_or_path);
  } else {
    std::string file{name_or_path};
    if (!file.ends_with(plugin_extension)) file += plugin_extension;
    for (const auto& folder : folders) candidates.push_back(folder / file);
  }

  std::string tried;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) {
      tried += "\n  " + candidate.string() + ": no such file";
      continue;
    }
    dlerror();
    void* raw = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!raw) {
      const char* why = dlerror();
      throw plugin_error("cannot load plug-in " + candidate.string() + ": not a loadable shared library (" +
                         (why ? why : "unknown reason") + ")");
    }
    return plugin_library(std::unique_ptr<void, closer>(raw), candidate);
  }
  if (candidates.empty())
    throw plugin_error("no plug-in '" + std::string(name_or_path) +
                       "' found: no plug-in folder to search (give --plugin-path or set CAPFRONT_PLUGIN_PATH)");
  throw plugin_error("no plug-in '" + std::string(name_or_path) + "' found; tried:" + tried);
}

void* plugin_library::find_symbol(const char* symbol) const {
  dlerror();
  return dlsym(handle_.get(), symbol);
}

void* plugin_library::entry_point() const {
  void* entry = find_symbol("mexFunction");
  if (!entry) throw plugin_error(path_.string() + " is not a plug-in: it exports no mexFunction");
  return entry;
}

bool plugin_library::needs_library(std::string_view soname) const {
  link_map* map = nullptr;
  if (dlinfo(handle_.get(), RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return false;
  const char* strings = nullptr;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
  if (!strings) return false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d)
    if (d->d_tag == DT_NEEDED && soname == strings + d->d_un.d_val) return true;
  return false;
}

}  // namespace capfront
