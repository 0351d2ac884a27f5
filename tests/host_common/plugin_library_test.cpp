#include "plugin_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using capfront::plugin_error;
using capfront::plugin_library;

namespace {

std::string open_error(std::string_view name, std::vector<fs::path> folders) {
  try {
    plugin_library::open(name, folders);
  } catch (const plugin_error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(PluginLibrary, MissingNameListsEveryFileTried) {
  auto message = open_error("Nowhere", {"/nonexistent/a", "/nonexistent/b"});
  EXPECT_NE(message.find("no plug-in 'Nowhere' found"), std::string::npos) << message;
  EXPECT_NE(message.find("/nonexistent/a/Nowhere.mexa64: no such file"), std::string::npos) << message;
  EXPECT_NE(message.find("/nonexistent/b/Nowhere.mexa64: no such file"), std::string::npos) << message;
}

TEST(PluginLibrary, FileThatIsNoLibraryQuotesTheLoader) {
  fs::path junk = fs::temp_directory_path() / "capfront_junk.mexa64";
  std::ofstream(junk) << "not an ELF file\n";
  auto message = open_error(junk.string(), {});
  EXPECT_NE(message.find("cannot load plug-in " + junk.string()), std::string::npos) << message;
  EXPECT_NE(message.find("not a loadable shared library"), std::string::npos) << message;
  // dlerror()'s own words follow, naming the file again.
  EXPECT_NE(message.find("(" + junk.string() + ":"), std::string::npos) << message;
  fs::remove(junk);
}

TEST(PluginLibrary, LibraryWithoutEntryPointIsRefused) {
  auto library = plugin_library::open("not_a_plugin", std::vector<fs::path>{FIXTURE_DIR});
  EXPECT_EQ(library.name(), "not_a_plugin");
  EXPECT_NE(library.find_symbol("not_a_plugin_marker"), nullptr);
  try {
    library.entry_point();
    FAIL() << "entry_point() accepted a library without mexFunction";
  } catch (const plugin_error& e) {
    EXPECT_NE(std::string(e.what()).find("exports no mexFunction"), std::string::npos) << e.what();
  }
}

TEST(PluginLibrary, SearchOrderIsCommandLineThenEnvironment) {
  setenv("CAPFRONT_PLUGIN_PATH", "/env/one::/env/two", 1);
  std::vector<std::string> given{"/cli/one:/cli/two"};
  auto folders = capfront::plugin_search_folders(given);
  unsetenv("CAPFRONT_PLUGIN_PATH");
  ASSERT_GE(folders.size(), 4u);
  EXPECT_EQ(folders[0], "/cli/one");
  EXPECT_EQ(folders[1], "/cli/two");
  EXPECT_EQ(folders[2], "/env/one");
  EXPECT_EQ(folders[3], "/env/two");
}
