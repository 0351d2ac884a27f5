/*
 * Turns a plug-in name or path into an open library handle and closes it again. The folder list
 * comes from the command line, the environment and the program's own location; open combines it
 * with the name into candidate files, screens each with plugin_file_fault and gives those that
 * pass to dlopen until one loads. Refusals are gathered for the final error. A plugin_guard is
 * held during loading and unloading because the library's constructors and destructors run then.
 */
#include "plugin_library.h"

#include "plugin_guard.h"
#include "quoted.h"

#include <dlfcn.h>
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

// Empty items are dropped, so "/a::/b" gives /a and /b; joined to a file name, an empty folder
// would mean the current directory.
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
  // A file named just ".mexa64" keeps its whole name, so the stem does not come out empty.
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
    fs::path beside = exe / CAPFRONT_TOOLS_TO_PLUGINS;
    std::error_code ec;
    if (fs::is_directory(beside, ec)) folders.push_back(beside.lexically_normal());
  }
  return folders;
}

void plugin_library::closer::operator()(void* handle) const {
  if (handle) dlclose(handle);
}

// A moved-from object holds no handle and returns early. The reset happens here, not in member
// destruction, because the guard ends with this body.
plugin_library::~plugin_library() {
  if (!handle_) return;
  const plugin_site site{name_.c_str()};
  plugin_guard guard(site, "its destructors, while unloading");
  handle_.reset();
}

// name_ is computed from the member path_, as the parameter has been moved from by then; path_
// must stay declared before name_.
plugin_library::plugin_library(std::unique_ptr<void, closer> handle, fs::path path)
    : handle_(std::move(handle)), path_(std::move(path)), name_(stem_of(path_)) {}

plugin_library plugin_library::open(std::string_view name_or_path, std::span<const fs::path> folders,
                                    const plugin_family& family) {
  std::vector<fs::path> candidates;
  const bool searched = name_or_path.find('/') == std::string_view::npos;
  if (!searched) {
    candidates.emplace_back(name_or_path);
  } else {
    std::string file{name_or_path};
    if (!file.ends_with(plugin_extension)) file += plugin_extension;
    for (const auto& folder : folders) candidates.push_back(folder / file);
  }

  std::string tried;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) {
      tried += "\n  " + quoted_prefix(candidate.string(), 300) + ": no such file";
      continue;
    }
    std::string refusal;
    if (auto fault = plugin_file_fault(candidate, family)) {
      refusal = *fault;
    } else {
      dlerror();
      // Its constructors run inside dlopen: one that exits or crashes is named.
      const std::string stem = stem_of(candidate);
      const plugin_site site{stem.c_str()};
      plugin_guard guard(site, "its constructors, while loading");
      // RTLD_NOW makes an unresolved function fail here, not in a later call; RTLD_LOCAL keeps one
      // plug-in's mexFunction from resolving references in another.
      if (void* raw = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
        return plugin_library(std::unique_ptr<void, closer>(raw), candidate);
      const char* why = dlerror();
      refusal = "cannot load plug-in " + in_quotes(candidate.string()) + ": not a loadable shared library (" +
                (why ? why : "unknown reason") + ")";
    }
    // A path with a '/' is the only candidate, so its refusal is the whole error; a bare name goes
    // on to the next folder.
    if (!searched) throw plugin_error(refusal);
    tried += "\n  " + refusal;
  }
  if (candidates.empty())
    throw plugin_error("no plug-in " + quoted_prefix(name_or_path, 200) +
                       " found: no plug-in folder to search (give --plugin-path or set CAPFRONT_PLUGIN_PATH)");
  throw plugin_error("no " + std::string(family.kind) + " plug-in " + quoted_prefix(name_or_path, 200) + " found; tried:" + tried);
}

void* plugin_library::find_symbol(const char* symbol) const {
  dlerror();
  return dlsym(handle_.get(), symbol);
}

void* plugin_library::entry_point() const {
  void* entry = find_symbol("mexFunction");
  if (!entry) throw plugin_error(in_quotes(path_.string()) + " is not a plug-in: it exports no mexFunction");
  return entry;
}

}  // namespace capfront
