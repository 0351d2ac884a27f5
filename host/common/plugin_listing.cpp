/*
 * Lists one family's plug-ins by scanning the folders in order, keeping the first acceptable file
 * of each name and sorting the result by name.
 */
#include "plugin_listing.h"

#include "plugin_library.h"

#include <algorithm>
#include <set>

namespace capfront {

std::vector<found_plugin> plugins_on_path(std::span<const std::filesystem::path> folders, const plugin_family& family) {
  std::vector<found_plugin> found;
  std::set<std::string> seen;
  for (const auto& folder : folders) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.path().extension() == plugin_extension) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      const std::string name = file.stem().string();
      // A name counts as seen only once its file passes, so a rejected gain.mexa64 in the first
      // folder does not hide a good one in the second.
      if (seen.contains(name) || plugin_file_fault(file, family)) continue;
      seen.insert(name);
      found.push_back({name, file});
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

}  // namespace capfront
