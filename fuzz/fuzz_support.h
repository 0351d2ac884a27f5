// What several fuzz targets share: a private temporary folder for the files
// a reader must be given by name, and a loud stop when a property fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace capfront::fuzz {

// A fresh folder under the system's temporary folder, removed when the
// process exits normally.
const std::filesystem::path& private_folder();

// Writes `text` to `name` in the private folder and returns its path.
std::filesystem::path write_private_file(const std::string& name, std::string_view text);

// The files a netlist may include, in the private folder: two small ones
// (one including the other) and one that includes itself.
void write_netlist_includes();
// Whether a netlist could name a file outside the private folder (a '/'
// beside an include): such an input is not tried.
bool netlist_may_leave_the_folder(std::string_view text);
// Whether a model file could name a plug-in or a file elsewhere (a '/' or
// an escape near "plugin" or "file"): such an input is not tried.
bool model_may_leave_the_folder(std::string_view text);

// A property the reader promises does not hold: report it and abort, which
// libFuzzer records as a finding and the replay test as a failure.
[[noreturn]] inline void property_failed(const std::string& what) {
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace capfront::fuzz
