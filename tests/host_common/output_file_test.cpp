// An output replaces its old file only when finished; a table streamed in
// bunches makes the same files as the whole table; CSV numbers are the
// shortest text that reads back to the same double.
#include "memory_budget.h"
#include "output_file.h"
#include "sample_table.h"
#include "table_writers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

using namespace capfront::output;
using namespace capfront::output::testing;
namespace fs = std::filesystem;
// A folder as a user's: the writers write straight into their own scratch folders.
using user_folder = capfront::test_support::scratch_folder;

namespace {

using capfront::test_support::names_in;
// Named apart from capfront::output::write_file, which is under test here; this one just sets up
// files.
const auto write_text = capfront::test_support::write_file;

// A table of `rows` rows of a real and a complex signal.
signal_table table_of(int rows) {
  signal_table table;
  table.title = "ramp";
  table.signals = {{"v(out)", false, {}, {}}, {"n1.i", true, {}, {}}};
  for (int k = 0; k < rows; ++k) {
    // The real signal is passed as a complex number with a zero imaginary part, because add_row
    // takes one complex value per signal.
    const std::complex<double> values[] = {{k * 0.1, 0}, {std::sin(k * 1e-3), std::cos(k * 1e-3)}};
    table.add_row(k * 1e-6, values);
  }
  return table;
}

}  // namespace

TEST(OutputFile, OldFileStaysUntilTheNewOneIsCommittedWithItsPermissions) {
  user_folder folder;
  const auto file = folder.path / "out.csv";
  write_text(file, "old\n");
  // A new file under the common umask of 022 would get 0644, so finding 0640 at the end shows that
  // the mode was taken over from the old file.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  {
    output_file out(file);
    out.stream() << "new\n";
    // Pushes the new text out of the stream's buffer first; otherwise the old content could still
    // be there merely because nothing had been written yet.
    out.stream().flush();
    EXPECT_EQ(file_text(file), "old\n");
    EXPECT_EQ(names_in(folder.path).size(), 2u) << "the temporary lies beside the target";
    out.commit();
  }
  EXPECT_EQ(file_text(file), "new\n");
  EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"out.csv"});
  struct stat replaced{};
  ASSERT_EQ(::stat(file.c_str(), &replaced), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
}

TEST(OutputFile, WriteThatFailsOrIsNeverCommittedLeavesTheOldFileAndNoTemporary) {
  user_folder folder;
  const auto file = folder.path / "out.raw";
  write_text(file, "old\n");
  // Two ways to give up: here the callback throws after writing half, and below an output_file is
  // destroyed without commit(). Both must leave the folder as it was.
  EXPECT_THROW(write_file(file,
                          [](std::ostream& out) {
                            out << "half";
                            throw output_error("stopped");
                          }),
               output_error);
  { output_file never(file); never.stream() << "abandoned"; }
  EXPECT_EQ(file_text(file), "old\n");
  EXPECT_EQ(names_in(folder.path), std::vector<std::string>{"out.raw"});
}

TEST(OutputFile, LinkedFileIsReplacedAndTheLinkKept) {
  user_folder folder;
  fs::create_directory(folder.path / "data");
  write_text(folder.path / "data" / "real.csv", "old\n");
  // A relative link target is resolved from the link's own folder, not from the working directory.
  fs::create_symlink("data/real.csv", folder.path / "link.csv");
  write_file(folder.path / "link.csv", [](std::ostream& out) { out << "new\n"; });
  // Renaming a finished file onto the link's path would replace the link itself and leave real.csv
  // old, so the writer has to follow the link first.
  EXPECT_TRUE(fs::is_symlink(folder.path / "link.csv"));
  EXPECT_EQ(file_text(folder.path / "data" / "real.csv"), "new\n");
  EXPECT_EQ(names_in(folder.path / "data"), std::vector<std::string>{"real.csv"});
}

// Every writer on a file system that fills up part-way: the message names
// the file and the cause, the old file is whole, nothing else is left.
TEST(OutputFile, FullFileSystemKeepsTheOldFileAndSaysSo) {
  user_folder folder;
  const auto small = folder.path / "small";
  // Declared after folder and so destroyed before it, while the directory it lies in still exists.
  // Where the small file system cannot be set up, the test is skipped with the reason.
  const capfront::test_support::small_file_system mounted(small);
  if (!mounted.refused.empty()) GTEST_SKIP() << mounted.refused;

  const auto table = table_of(40000);  // a few MB in every format
  // As many texts as table_of(20000) has rows.
  const text_column notes{"note", std::vector<std::string>(20000, "a note on this row")};
  const auto png = folder.path / "drawn.png";  // copy_out is a plot's last step
  // 3 MiB of filler are enough, since copy_out is given the file merely to copy.
  write_text(png, std::string(3 << 20, 'p'));
  const std::pair<const char*, std::function<void(const fs::path&)>> writers[] = {
      {"csv", [&](const fs::path& f) { write_csv(table, f); }},
      {"raw", [&](const fs::path& f) { write_raw(table, f, "Transient Analysis"); }},
      {"mat", [&](const fs::path& f) { write_mat(table, f); }},
      // matio sizes a cell array by what it managed to write: it must not pass for whole
      {"mat with texts", [&](const fs::path& f) { write_mat(table_of(20000), f, {}, {&notes, 1}); }},
      {"copy", [&](const fs::path& f) { copy_out(png, f); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const auto file = small / (std::string("out.") + name);
    write_text(file, "old\n");
    // Stays in place if a writer returns normally, and then fails the searches below.
    std::string message = "no error";
    try {
      write(file);
    } catch (const output_error& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    // Either wording will do: the system's own text for a full device, or a message that speaks of
    // a full disk.
    EXPECT_TRUE(message.find("No space left on device") != std::string::npos ||
                message.find("a full disk") != std::string::npos)
        << message;
    EXPECT_EQ(file_text(file), "old\n");
    EXPECT_EQ(names_in(small), std::vector<std::string>{file.filename().string()});
    // Gives the space back, so the next writer does not start with less room.
    fs::remove(file);
  }
}

TEST(StreamedOutput, RowsInBunchesMakeTheFilesOfTheWholeTable) {
  const auto whole = table_of(11);
  user_folder folder;
  write_csv(whole, folder.path / "whole.csv");
  write_raw(whole, folder.path / "whole.raw", "Transient Analysis");

  // The same title and signals as the whole table but no rows, since the headers are to match as
  // well.
  signal_table streamed = table_of(0);
  auto csv = stream_csv(streamed, folder.path / "streamed.csv");
  auto raw = stream_raw(streamed, folder.path / "streamed.raw", "Transient Analysis");
  // The table gets bare pointers; csv and raw keep ownership and must stay alive while rows are
  // added.
  streamed.streams = {csv.get(), raw.get()};
  streamed.keep_rows = false;
  streamed.bunch = 3;
  for (std::size_t k = 0; k < whole.rows(); ++k) {
    const std::complex<double> values[] = {whole.signals[0].re[k], {whole.signals[1].re[k], whole.signals[1].im[k]}};
    streamed.add_row(whole.x[k], values);
    // With keep_rows off, rows already handed to the streams are dropped, so the table never holds
    // more than one bunch.
    EXPECT_LE(streamed.rows(), 3u);
  }
  // Of 11 rows, three bunches of 3 pass on their own and 2 remain. This call hands those over, and
  // it has to come before finish().
  streamed.pass_rows();
  EXPECT_EQ(streamed.rows_before, 11u);
  csv->finish();
  raw->finish();

  EXPECT_EQ(file_text(folder.path / "streamed.csv"), file_text(folder.path / "whole.csv"));
  // The point count was filled in at the end, in a field of its own width.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // The Date line can differ between the two files, and the streamed point count is padded with
    // blanks, so both are removed. For a blank line find_last_not_of gives npos, and adding 1
    // wraps to 0, which leaves an empty string.
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("Date: ")) out.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    return out;
  };
  EXPECT_EQ(lines(file_text(folder.path / "streamed.raw")), lines(file_text(folder.path / "whole.raw")));
  // The blank after 11 belongs to the padding that the comparison above strips away.
  EXPECT_NE(file_text(folder.path / "streamed.raw").find("No. Points: 11 "), std::string::npos);
}

// Each text reads back to the same double, and one digit fewer would not.
TEST(CsvNumbers, ShortestTextThatReadsBackTheSameDouble) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Takes in the smallest subnormal (5e-324), the smallest normal number, the largest double and
  // both zeros. 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is
  // already rounded to an even neighbour.
  const double values[] = {0.00035,       0.1 + 0.2,  1.0 / 3.0, 5e-324,  -5e-324, 2.2250738585072014e-308,
                           DBL_MAX,       -DBL_MAX,   1e308,     1e-7,    0.0,     -0.0,
                           123456789.125, 9007199254740993.0, 1e23, 100.0, -2.5,  6.02214076e23};
  for (double v : values) {
    const std::string text = number_text(v);
    SCOPED_TRACE(text);
    EXPECT_TRUE(same_double(v, std::strtod(text.c_str(), nullptr)));
    EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(v));
    // Counts digits without exponent, leading or trailing zeros: 0.00035 gives 000035, then 35, so
    // 2. For zero, find_first_not_of returns npos and erase empties the string.
    std::string digits;  // the significant ones
    for (char c : text.substr(0, text.find('e')))
      if (c >= '0' && c <= '9') digits += c;
    digits.erase(0, digits.find_first_not_of('0'));
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    const std::size_t significant = digits.size();
    // One digit cannot be shortened, and a count of 0 would wrap around in the subtraction.
    // Otherwise the value is printed with one digit fewer: 0.1 + 0.2 needs 17, and with 16 it
    // reads back as 0.3, a different double.
    if (significant > 1) {
      char shorter[64];
      std::snprintf(shorter, sizeof shorter, "%.*g", int(significant - 1), v);
      EXPECT_NE(std::strtod(shorter, nullptr), v) << shorter << " reads back too";
    }
  }
  EXPECT_EQ(number_text(0.00035), "0.00035");
  EXPECT_EQ(number_text(std::nan("")), "nan");
  // The sign of a NaN is dropped, while that of a zero is kept.
  EXPECT_EQ(number_text(-std::nan("")), "nan");
  EXPECT_EQ(number_text(inf), "inf");
  EXPECT_EQ(number_text(-inf), "-inf");
  EXPECT_EQ(number_text(-0.0), "-0");
}

TEST(MemoryBudget, SizesWithAndWithoutUnits) {
  // Units are powers of 1024 with or without the "i": 4k and 4KiB are both 4096, and 1.5G is 3 x
  // 2^29 bytes.
  const std::pair<const char*, std::uint64_t> good[] = {
      {"2000000", 2000000}, {"512M", 512ull << 20}, {"1.5G", 3ull << 29}, {"4KiB", 4096},
      {"4k", 4096},         {"2GB", 2ull << 30},    {"1T", 1ull << 40},   {"100B", 100}};
  for (const auto& [text, bytes] : good) EXPECT_EQ(read_memory_size(text, "--max-memory"), bytes) << text;
  // Refused are a missing number, zero, negative and NaN sizes, unknown or doubled units, a blank
  // before the unit, and a unit in front.
  for (const char* bad : {"", "M", "-1G", "0", "1X", "1 G", "G1", "1MM", "nan"})
    EXPECT_THROW(read_memory_size(bad, "--max-memory"), std::invalid_argument) << bad;
  EXPECT_GT(default_memory_budget(), 0u);
  try {
    // 1e9 rows of 3 values at 8 bytes make 24e9 bytes, which divided by 2^30 is 22.35 and printed
    // as 22.4 GiB.
    check_kept_rows(1e9, 3, 1ull << 30, "the MAT-file");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("1e+09 rows of 3 values, 22.4 GiB, over the memory budget of 1 GiB"),
              std::string::npos)
        << e.what();
  }
  // 1e6 x 3 x 8 is exactly 24000000, so a table that just fills the budget is accepted.
  EXPECT_NO_THROW(check_kept_rows(1e6, 3, 24000000, "the MAT-file"));
}
