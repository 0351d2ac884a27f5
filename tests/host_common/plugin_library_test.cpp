/*
 * Checks which file plugin_library::open settles on and how it words a refusal. Sound and faulty
 * plug-ins come from the fixture folder, and damaged copies are made in scratch folders. Most
 * tests go through open_error, which turns the exception into text that can be compared whole. A
 * full path is tried by itself with an empty folder list, while a bare name is looked up in the
 * given folders in order.
 */
#include "plugin_library.h"
#include "quoted.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using capfront::in_quotes;
using capfront::test_support::copy_prefix;
using capfront::test_support::scratch_folder;
using capfront::plugin_error;
using capfront::plugin_family;
using capfront::plugin_library;

namespace {

// The fixture plug-ins link the C library, as every member of this family must.
constexpr plugin_family libc_family{"test", "libc.so", "the C library", "others run elsewhere"};

const fs::path fixtures{FIXTURE_DIR};

// A plug-in that opens yields "no error", which matches none of the expected messages. Only
// plugin_error is turned into text; another exception fails the test.
std::string open_error(std::string_view name, std::vector<fs::path> folders,
                       const plugin_family& family = libc_family) {
  try {
    plugin_library::open(name, folders, family);
  } catch (const plugin_error& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST(PluginLibrary, MissingNameListsEveryFileTried) {
  // A bare name gets the .mexa64 suffix in each folder, and the message keeps the order of the
  // folders.
  auto message = open_error("Nowhere", {"/nonexistent/a", "/nonexistent/b"});
  EXPECT_EQ(message,
            "no test plug-in 'Nowhere' found; tried:\n"
            "  '/nonexistent/a/Nowhere.mexa64': no such file\n"
            "  '/nonexistent/b/Nowhere.mexa64': no such file");
}

TEST(PluginLibrary, GoodPluginOpensAndHandsOutItsEntryPoint) {
  const auto library = plugin_library::open("libc_plugin", std::vector{fixtures}, libc_family);
  EXPECT_EQ(library.name(), "libc_plugin");
  int process = 0;
  // The cast must match the fixture's real signature, since nothing checks it. The value starts at
  // 0, which is never this process's id, so the next check passes only if the plug-in's code ran
  // and stored the id.
  reinterpret_cast<void (*)(int*)>(library.entry_point())(&process);
  EXPECT_EQ(process, getpid());
}

// Each of these is refused from its bytes alone, before the loader maps it.
TEST(PluginLibrary, TruncatedCopiesAreRefusedBeforeOpening) {
  scratch_folder scratch;
  const fs::path whole = fixtures / "libc_plugin.mexa64";
  const auto size = fs::file_size(whole);
  // Keeps size / 2 at 4096 or more, so that cut still holds the whole ELF header and fails for the
  // missing rest.
  ASSERT_GT(size, 8192u);
  struct cut {
    std::uintmax_t size;
    std::string reason;
  };
  // A 64-bit ELF header takes 64 bytes, so 0 and 40 bytes cannot hold one, while 4096 bytes hold
  // the header but not all that it describes. The last two reasons give only the common ending of
  // the message, as the part found cut off depends on the fixture's layout. The size - 1 case
  // shows that a single lost byte is noticed.
  const cut cuts[] = {
      {0, "no ELF header"},
      {40, "no ELF header"},
      {4096, "a loadable segment ends past the end of the file"},
      {size / 2, "past the end of the file"},
      {size - 1, "past the end of the file"},
  };
  for (const auto& c : cuts) {
    // The size is part of the name, so a failing message shows which cut it came from.
    const fs::path copy = scratch.path / ("cut_" + std::to_string(c.size) + ".mexa64");
    copy_prefix(whole, copy, c.size);
    const auto message = open_error(copy.string(), {});
    EXPECT_TRUE(message.starts_with(in_quotes(copy.string()) + " is truncated or not a plug-in (")) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
  // The temporary stream is destroyed at the end of this statement, so the text is on disk before
  // the file is opened below.
  std::ofstream(scratch.path / "text.mexa64") << "not an ELF file\n";
  EXPECT_EQ(open_error((scratch.path / "text.mexa64").string(), {}),
            in_quotes((scratch.path / "text.mexa64").string()) + " is truncated or not a plug-in (no ELF header)");
}

TEST(PluginLibrary, WhatIsNoRegularFileIsNamedForWhatItIs) {
  scratch_folder scratch;
  const fs::path folder = scratch.path / "Folder.mexa64";
  const fs::path fifo = scratch.path / "Fifo.mexa64";
  fs::create_directory(folder);
  // A plain read-only open of a FIFO without a writer blocks, so code that opened the file before
  // looking at its type would hang here instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_error(folder.string(), {}), in_quotes(folder.string()) + " is a directory, not a plug-in file");
  EXPECT_EQ(open_error(fifo.string(), {}), in_quotes(fifo.string()) + " is a FIFO, not a plug-in file");
  EXPECT_EQ(open_error("/dev/null", {}), "'/dev/null' is a character device, not a plug-in file");
}

TEST(PluginLibrary, ForeignLibrariesAreRefusedWithoutRunningThem) {
  // Had its constructor run, this process would have ended with status 99.
  const std::string foreign = (fixtures / "foreign_library.mexa64").string();
  // The same file is tried against two families because the refusal follows the family: its name,
  // the library it must link and the hint in parentheses.
  EXPECT_EQ(open_error(foreign, {}, capfront::block_plugins),
            in_quotes(foreign) + " is not a block plug-in: it does not link the MEX library "
            "(circuit components run in netsim)");
  EXPECT_EQ(open_error(foreign, {}, capfront::component_plugins),
            in_quotes(foreign) + " is not a component plug-in: it does not link ne_mli (signal-chain blocks run in sfun)");
  const std::string no_entry = (fixtures / "not_a_plugin.mexa64").string();
  EXPECT_EQ(open_error(no_entry, {}), in_quotes(no_entry) + " is truncated or not a plug-in (it exports no mexFunction)");
}

// On the search path a file that is no plug-in is passed over; when no
// folder holds a good one, the error names every file tried and its fault.
TEST(PluginLibrary, SearchPassesOverBadFiles) {
  scratch_folder scratch;
  const fs::path bad = scratch.path / "bad", missing = scratch.path / "missing";
  // A directory with the plug-in's file name: the name exists in this folder but cannot be opened
  // as a plug-in. The call also creates the parent folder, which the truncated copy below needs.
  // The folder named missing is never created.
  fs::create_directories(bad / "libc_plugin.mexa64");
  const auto library = plugin_library::open("libc_plugin", std::vector{missing, bad, fixtures}, libc_family);
  EXPECT_EQ(library.path(), fixtures / "libc_plugin.mexa64");

  // Cutting the copy gives the two candidates different faults, so the message shows that each
  // file is reported with its own.
  copy_prefix(fixtures / "not_a_plugin.mexa64", bad / "not_a_plugin.mexa64", 4096);
  EXPECT_EQ(open_error("not_a_plugin", {bad, fixtures}),
            "no test plug-in 'not_a_plugin' found; tried:\n"
            "  '" + (bad / "not_a_plugin.mexa64").string() + "' is truncated or not a plug-in (a loadable segment "
            "ends past the end of the file)\n"
            "  '" + (fixtures / "not_a_plugin.mexa64").string() + "' is truncated or not a plug-in (it exports no "
            "mexFunction)");
}

TEST(PluginLibrary, SearchOrderIsCommandLineThenEnvironment) {
  // The empty entry between the two colons must be dropped; if it were kept, folders[3] would be
  // an empty path and not /env/two.
  setenv("CAPFRONT_PLUGIN_PATH", "/env/one::/env/two", 1);
  std::vector<std::string> given{"/cli/one:/cli/two"};
  auto folders = capfront::plugin_search_folders(given);
  // Cleared before the checks, so a failing ASSERT cannot leave the variable set for later tests
  // in this process.
  unsetenv("CAPFRONT_PLUGIN_PATH");
  // More folders may follow these four, so only a minimum is required. ASSERT guards the indexing
  // below.
  ASSERT_GE(folders.size(), 4u);
  EXPECT_EQ(folders[0], "/cli/one");
  EXPECT_EQ(folders[1], "/cli/two");
  EXPECT_EQ(folders[2], "/env/one");
  EXPECT_EQ(folders[3], "/env/two");
}
