// .include: paths relative to the including file, errors naming the file
// they are in, and include loops.
#include "netlist.h"
#include "netlist_lines.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using namespace capfront::circuit;
namespace fs = std::filesystem;

// Writes small trees of netlist files into a temporary folder, reads the top one with
// read_netlist, and checks either the data that results or the text of the error. The fixture
// makes the folder before each test and deletes it afterwards, so the tests share nothing on disk.
// write() places a file by its path under root_, and message() turns a refusal into a string to
// compare. Files may be written in any order, but the tree must be complete before its top file is
// read. The last test deletes its tree early, to show that netlist_at works from memory alone.
class NetlistInclude : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = capfront::test_support::private_temp_folder() / "netlist_include";
    fs::create_directories(root_ / "parts" / "deeper");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path write(const std::string& name, const std::string& text) {
    // The stream is a temporary destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned. An existing file is truncated, which lets a test write
    // one name twice.
    std::ofstream(root_ / name) << text;
    return root_ / name;
  }
  // Gives the text of a netlist_error, or "accepted" when the file is read, so a missing refusal
  // shows as a failed comparison. An exception of another type passes through and fails the test.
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
  // bridge.inc names its own include as deeper/values.inc, which is found only if the search
  // starts in parts and not in root_. That file sets rl=2k, which gives R9 here its 2000.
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
  // No line includes the top file, so its message has no line number.
  EXPECT_EQ(message(root_ / "absent.cir"), (root_ / "absent.cir").string() + ": cannot read '" +
                                               (root_ / "absent.cir").string() + "': No such file or directory");
}

TEST_F(NetlistInclude, RefusesAnIncludeLoop) {
  const auto top = write("loop.cir", "Loop\n.include parts/a.inc\n.end\n");
  // From parts, ../loop.cir is another spelling of the top file's path, so the loop is caught only
  // if both spellings count as one file. The error stands at the include that closes the loop, and
  // the chain shows names without folders.
  write("parts/a.inc", "R1 a 0 1\n.include ../loop.cir\n");
  EXPECT_EQ(message(top), (root_ / "parts/a.inc").string() + ":2: include loop: loop.cir -> a.inc -> loop.cir");

  const auto self = write("self.cir", "Self\n.include self.cir\n.end\n");
  EXPECT_EQ(message(self), (root_ / "self.cir").string() + ":2: include loop: self.cir -> self.cir");

  // The same file twice, one after the other, is no loop.
  const auto twice = write("twice.cir", "Twice\n.include parts/p.inc\n.include parts/p.inc\n.end\n");
  write("parts/p.inc", ".param x=1\n");
  EXPECT_EQ(read_netlist(twice).parameters.at("x"), 1.0);
}

TEST_F(NetlistInclude, LibrarySectionsAreReadRelativeToTheIncludingFile) {
  // Section typ takes section both from its own file, which is no loop because the sections
  // differ. both takes common from shared.lib beside it, so C9 comes before R1 in the elements.
  write("parts/corners.lib",
        "* corners\n.lib typ\n.param r=1k\n.lib corners.lib both\n.endl\n.lib slow\n.param r=2k\n.endl\n"
        ".lib both\n.lib shared.lib common\n.endl\n");
  write("parts/shared.lib", ".lib common\nC9 a 0 1n\n.endl\n.lib unused\nthis line is never read\n.endl\n");
  // TYP finds the section written as typ: section names ignore case.
  const auto top = write("lib.cir", "Lib\n.lib 'parts/corners.lib' TYP\nR1 a 0 {r}\n.end\n");
  const netlist n = read_netlist(top);
  ASSERT_EQ(n.elements.size(), 2u);
  EXPECT_EQ(n.elements[0].name, "c9");
  EXPECT_EQ(n.elements[0].where.file, root_ / "parts/shared.lib");
  EXPECT_EQ(n.elements[1].value, 1000.0);
  // A section the library lacks is named.
  const auto missing = write("missing_section.cir", "Lib\n.lib parts/corners.lib fast\n.end\n");
  EXPECT_EQ(message(missing), (root_ / "parts/corners.lib").string() +
                                  ": no section 'fast' in the library (its sections are .lib NAME ... .endl)");
}

TEST_F(NetlistInclude, OnlyRegularFilesOfBoundedSizeAndCountAreRead) {
  // A FIFO with no writer would block a reader forever: it is refused unopened.
  ASSERT_EQ(::mkfifo((root_ / "pipe.inc").c_str(), 0600), 0);
  const auto fifo = write("fifo.cir", "Top\n.include pipe.inc\n.end\n");
  EXPECT_EQ(message(fifo), (root_ / "fifo.cir").string() + ":2: cannot read '" + (root_ / "pipe.inc").string() +
                               "': it is a FIFO, not a file");
  // A file over the size limit is refused before it is read.
  {
    std::ofstream big(root_ / "big.inc");
    // Seeking to the limit and writing one byte gives max_netlist_file_bytes + 1 bytes without
    // writing the rest. The block around the stream closes it before the file is read.
    big.seekp(static_cast<std::streamoff>(max_netlist_file_bytes));
    big << '\n';
  }
  const auto too_big = write("too_big.cir", "Top\n.include big.inc\n.end\n");
  EXPECT_EQ(message(too_big), (root_ / "too_big.cir").string() + ":2: cannot read '" + (root_ / "big.inc").string() +
                                  "': it has " + std::to_string(max_netlist_file_bytes + 1) +
                                  " bytes; a netlist file may have at most 16 MiB");
  // Thirty files each including the next twice would read 2^30 files: the
  // count stops it at once, naming the chain.
  for (int k = 0; k < 30; ++k) {
    const std::string next = std::to_string(k + 1);
    std::string text = "R";
    text += std::to_string(k) + " a 0 1\n.include f" + next + ".inc\n.include f" + next + ".inc\n";
    write(std::string("f") + std::to_string(k) + ".inc", text);
  }
  // The last file includes nothing, so the chain is neither a loop nor short of a file, and only
  // the count can stop it.
  write("f30.inc", "* the last\n");
  const auto doubling = write("doubling.cir", "Top\n.include f0.inc\n.end\n");
  const auto began = std::chrono::steady_clock::now();
  const std::string refused = message(doubling);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  // Only the start of the chain is compared, since its tail depends on how deep the reader stands
  // when the count runs out.
  EXPECT_NE(refused.find("the netlist reads more than 1000 files in all (the same file included again and again?): "
                         "doubling.cir -> f0.inc -> f1.inc -> "),
            std::string::npos)
      << refused;
}

// The limit counts included files, the netlist itself not among them: the
// thousandth is read (and read again for a study point), one more is refused.
TEST_F(NetlistInclude, ExactlyTheFileLimitIsReadAndOneMoreRefused) {
  write("one.inc", "* nothing but a comment\n");
  const auto including = [&](std::size_t count) {
    std::string text = "Top\nR1 a 0 1\n";
    for (std::size_t k = 0; k < count; ++k) text += ".include one.inc\n";
    return write("many.cir", text + ".op\n.end\n");
  };
  const netlist at_limit = read_netlist(including(max_netlist_files));
  EXPECT_EQ(at_limit.included.size(), max_netlist_files);
  EXPECT_EQ(netlist_at(at_limit, {{"r1", 2}}).elements.at(0).value, 2.0);
  EXPECT_EQ(message(including(max_netlist_files + 1)),
            (root_ / "many.cir").string() + ":1003: the netlist reads more than 1000 files in all (the same file included "
                                            "again and again?): many.cir -> one.inc");
}

TEST_F(NetlistInclude, AStudyPointIsMadeFromTheKeptTextWithoutReadingAgain) {
  // Two files, one of them read for a section: each read again in its place.
  const auto top = write("study.cir", "Study\n.include parts/values.inc\nR1 a 0 {2*r}\nR2 a 0 5\n"
                                      ".lib parts/models.lib fast\n.op\n.end\n");
  write("parts/values.inc", ".param r=1k\n");
  write("parts/models.lib", ".lib slow\nR3 a 0 1\n.endl\n.lib fast\nR3 a 0 {r/4}\n.endl\n");
  const netlist nominal = read_netlist(top);
  fs::remove(root_ / "parts/values.inc");
  fs::remove(root_ / "parts/models.lib");
  fs::remove(top);
  // With r=3000, R1 becomes 2*3000 = 6000 and R3 becomes 3000/4 = 750.
  const netlist point = netlist_at(nominal, {{"r", 3e3}, {"r2", 7}});
  ASSERT_EQ(point.elements.size(), 3u);
  EXPECT_EQ(point.elements[0].value, 6e3);  // the expression follows the .param
  EXPECT_EQ(point.elements[1].value, 7.0);  // an element's value set directly
  EXPECT_EQ(point.elements[2].value, 750.0);
  EXPECT_EQ(point.elements[2].where.line, 5);
  EXPECT_EQ(point.included, nominal.included);
  EXPECT_EQ(nominal.elements.at(0).value, 2e3);
  // q is neither a parameter nor an element, which is a fault of the call and not of the netlist,
  // hence the other exception type.
  EXPECT_THROW(netlist_at(nominal, {{"q", 1}}), std::invalid_argument);
}

}  // namespace
