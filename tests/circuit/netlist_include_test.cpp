// .include: paths relative to the including file, errors naming the file
// they are in, and include loops.
#include "netlist.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {
using namespace capfront::circuit;
namespace fs = std::filesystem;

class NetlistInclude : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = capfront::test_support::private_temp_folder() / "netlist_include";
    fs::create_directories(root_ / "parts" / "deeper");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name) << text;
    return root_ / name;
  }
  std::string message(const fs::path& file) {
    try {
      read_netlist(file);
    } catch (const netlist_error& e) {
      return e.what();
    }
    return "accepted";
  }
  fs::path root_;
};

TEST_F(NetlistInclude, ReadsFilesRelativeToTheFileThatIncludesThem) {
  const auto top = write("top.cir", "Top\n.include parts/bridge.inc\nR9 out 0 {rl}\n.end\n");
  write("parts/bridge.inc", "* no title line in an included file\nC1 a b 1n\n.inc \"deeper/values.inc\"\n");
  write("parts/deeper/values.inc", ".param rl=2k\nR1 a 0 1k\n.end\nR2 b 0 1k\n");
  const netlist n = read_netlist(top);
  EXPECT_EQ(n.title, "Top");
  ASSERT_EQ(n.elements.size(), 3u);  // .end closes the included file: R2 is not read
  EXPECT_EQ(n.elements[0].name, "c1");
  EXPECT_EQ(n.elements[0].where.file, root_ / "parts/bridge.inc");
  EXPECT_EQ(n.elements[0].where.line, 2);
  EXPECT_EQ(n.elements[1].name, "r1");
  EXPECT_EQ(n.elements[1].where.file, root_ / "parts/deeper/values.inc");
  EXPECT_EQ(n.elements[2].value, 2000.0);
  EXPECT_EQ(n.elements[2].where.file, top);
  EXPECT_EQ(n.elements[2].where.line, 3);
}

TEST_F(NetlistInclude, NamesTheIncludedFileAndLineAtFault) {
  const auto top = write("top.cir", "Top\n.include parts/bad.inc\n.end\n");
  write("parts/bad.inc", "R1 a 0 1k\n\nC1 a 0 ten\n");
  EXPECT_EQ(message(top), (root_ / "parts/bad.inc").string() + ":3: c1: bad number 'ten'");

  const auto missing = write("missing.cir", "Top\nR1 a 0 1\n.include nowhere.inc\n.end\n");
  EXPECT_EQ(message(missing), (root_ / "missing.cir").string() + ":3: cannot read '" +
                                  (root_ / "nowhere.inc").string() + "': No such file or directory");
  const auto directory = write("directory.cir", "Top\n.include parts\n.end\n");
  EXPECT_EQ(message(directory), (root_ / "directory.cir").string() + ":2: cannot read '" + (root_ / "parts").string() +
                                    "': it is a directory");
  const auto device = write("device.cir", "Top\n.include /dev/zero\n.end\n");
  EXPECT_EQ(message(device), (root_ / "device.cir").string() + ":2: cannot read '/dev/zero': it is a device, not a file");
  // A name longer than the file system allows is refused at its line, not thrown past the reader.
  const std::string long_name(300, 'x');
  const auto too_long = write("too_long.cir", "Top\n.include " + long_name + "\n.end\n");
  EXPECT_EQ(message(too_long), (root_ / "too_long.cir").string() + ":2: cannot read '" + (root_ / long_name).string() +
                                   "': File name too long");
  EXPECT_EQ(message(root_ / "absent.cir"), (root_ / "absent.cir").string() + ": cannot read '" +
                                               (root_ / "absent.cir").string() + "': No such file or directory");
}

TEST_F(NetlistInclude, RefusesAnIncludeLoop) {
  const auto top = write("loop.cir", "Loop\n.include parts/a.inc\n.end\n");
  write("parts/a.inc", "R1 a 0 1\n.include ../loop.cir\n");
  EXPECT_EQ(message(top), (root_ / "parts/a.inc").string() + ":2: include loop: loop.cir -> a.inc -> loop.cir");

  const auto self = write("self.cir", "Self\n.include self.cir\n.end\n");
  EXPECT_EQ(message(self), (root_ / "self.cir").string() + ":2: include loop: self.cir -> self.cir");

  // The same file twice, one after the other, is no loop.
  const auto twice = write("twice.cir", "Twice\n.include parts/p.inc\n.include parts/p.inc\n.end\n");
  write("parts/p.inc", ".param x=1\n");
  EXPECT_EQ(read_netlist(twice).parameters.at("x"), 1.0);
}

}  // namespace
