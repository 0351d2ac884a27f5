/*
 * Writes tables with write_csv, both to a file and to a stream, and reads the text back to compare
 * it with the table. The shared sample_table() supplies real and complex signals, a name that
 * needs quoting and non-finite values. Numbers are compared as doubles through strtod, with a few
 * spellings pinned as text.
 */
#include "output_file.h"
#include "sample_table.h"
#include "test_support.h"
#include "table_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace capfront::output;
using namespace capfront::output::testing;
using capfront::test_support::csv_fields;

namespace {

// Splits at line ends before looking at quotes, so it suits tables whose names hold no line break.
// The newline that ends the text adds no extra row.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) rows.push_back(csv_fields(line));
  return rows;
}

}  // namespace

TEST(CsvWriter, ReadsBackBitForBitWithQuotedNamesAndComplexColumns) {
  auto table = sample_table();
  scratch_folder folder;
  write_csv(table, folder.path() / "out.csv");
  auto text = file_text(folder.path() / "out.csv");
  // A complex signal takes two columns, .re and .im. The name a,"b" is quoted for its comma, and
  // its inner quotes are doubled.
  EXPECT_EQ(text.substr(0, text.find('\n')), R"(time,v(p1),n1.i11.re,n1.i11.im,"a,""b""")");

  auto rows = csv_rows(text);
  // Fatal on a mismatch, because the loop below indexes rows[r + 1].
  ASSERT_EQ(rows.size(), table.rows() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "v(p1)", "n1.i11.re", "n1.i11.im", "a,\"b\""}));
  for (std::size_t r = 0; r < table.rows(); ++r) {
    const auto& f = rows[r + 1];
    ASSERT_EQ(f.size(), 5u) << "row " << r;
    const double expected[] = {table.x[r], table.signals[0].re[r], table.signals[1].re[r], table.signals[1].im[r],
                               table.signals[2].re[r]};
    for (std::size_t k = 0; k < 5; ++k)
      EXPECT_TRUE(same_double(expected[k], std::strtod(f[k].c_str(), nullptr))) << "row " << r << ": " << f[k];
  }
  // The non-finite spellings, as the reader above sees them.
  EXPECT_EQ(rows[2][1], "nan");
  EXPECT_EQ(rows[2][3], "-inf");
  EXPECT_EQ(rows[1][1], "-0");
}

TEST(CsvWriter, StreamAndFileCarryTheSameText) {
  auto table = sample_table();
  table.x_name = "v,sweep";  // a swept source whose name needs quotes
  std::ostringstream out;
  write_csv(table, out, "standard output");
  scratch_folder folder;
  write_csv(table, folder.path() / "out.csv");
  EXPECT_EQ(out.str(), file_text(folder.path() / "out.csv"));
  // The quoted name takes 9 characters and the comma after it makes 10.
  EXPECT_EQ(out.str().substr(0, 10), "\"v,sweep\",");
}

TEST(CsvWriter, EmptyTableIsJustTheHeader) {
  signal_table table;
  table.signals = {{"v(out)", false, {}, {}}};
  std::ostringstream out;
  write_csv(table, out, "standard output");
  EXPECT_EQ(out.str(), "time,v(out)\n");
}

TEST(CsvWriter, FailingStreamIsNamedInTheError) {
  std::ostringstream out;
  // Writes to a stream in this state are dropped silently, so write_csv has to look at the
  // stream's state itself to raise an error.
  out.setstate(std::ios::badbit);
  try {
    write_csv(sample_table(), out, "standard output");
    FAIL() << "no error";
  } catch (const output_error& e) {
    EXPECT_NE(std::string(e.what()).find("standard output"), std::string::npos) << e.what();
  }
}
