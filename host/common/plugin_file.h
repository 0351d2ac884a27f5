// Checks a plug-in file before it is opened: a truncated file would make the
// loader map pages past its end, and a foreign library would have its
// constructors run, both before the host knows what it opened.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace capfront {

// A kind of plug-in: the library its members link, by soname without the
// version suffix ("libmex.so" matches "libmex.so.1" too).
struct plugin_family {
  std::string_view kind;        // "block", "component"
  std::string_view library;     // "libmex.so"
  std::string_view library_is;  // how messages call it: "the MEX library"
  std::string_view elsewhere;   // where the other family runs
};

inline constexpr plugin_family block_plugins{"block", "libmex.so", "the MEX library",
                                             "circuit components run in netsim"};
inline constexpr plugin_family component_plugins{"component", "libne_mli.so", "ne_mli",
                                                 "signal-chain blocks run in sfun"};

// Why `path` cannot be opened as a plug-in of `family`, in a message that
// names the file; nothing when it can. Reads the file, never maps or runs it.
std::optional<std::string> plugin_file_fault(const std::filesystem::path& path, const plugin_family& family);

}  // namespace capfront
