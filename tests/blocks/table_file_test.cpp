// The table file of a table source: one reading shared by the runs of a
// study while the file stays the same, a fresh one once it changes.
#include "table_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using capfront::blocks::read_table_file;

TEST(TableFile, SharedWhileUnchangedReadAgainOnceChanged) {
  const capfront::test_support::scratch_folder dir;
  const auto file = dir.path / "t.csv";
  std::ofstream(file) << "time,a,b\n0, 1,10\n1e-3,2 ,20\r\n\n";
  const auto a = read_table_file(file, std::nullopt);
  EXPECT_EQ(a->time, (std::vector<double>{0, 1e-3}));
  EXPECT_EQ(a->value, (std::vector<double>{1, 2}));  // the second column unless one is named
  EXPECT_EQ(read_table_file(file, std::nullopt), a);  // the same reading, not a copy
  const auto b = read_table_file(file, "b");
  EXPECT_EQ(b->value, (std::vector<double>{10, 20}));

  std::ofstream(file) << "time,a,b\n0,3,30\n";  // another size: another file for the cache
  const auto changed = read_table_file(file, std::nullopt);
  EXPECT_EQ(changed->value, (std::vector<double>{3}));
  EXPECT_EQ(a->value, (std::vector<double>{1, 2}));  // a run still holding the old one keeps it
}

// Cells as C's strtod reads what numpy and Python write: a signed number, and
// nan, inf, infinity in any case with a sign, which a table source refuses
// as not finite (not as "not a number"); what is no number stays refused as such.
TEST(TableFile, ReadsNumbersAsStrtodDoes) {
  const capfront::test_support::scratch_folder dir;
  const auto file = dir.path / "t.csv";
  std::ofstream(file) << "time,v\n+0,+1.5\n1e-3,-2\n";
  EXPECT_EQ(read_table_file(file, std::nullopt)->value, (std::vector<double>{1.5, -2}));
  const struct {
    std::string cell, message;
  } cases[] = {{"nan", "'nan' is not finite"},           {"-inf", "'-inf' is not finite"},
               {"+Infinity", "'+Infinity' is not finite"}, {"-NAN", "'-NAN' is not finite"},
               {"INF", "'INF' is not finite"},            {"+-1", "'+-1' is not a number"},
               {"+nano", "'+nano' is not a number"},      {"infinit", "'infinit' is not a number"}};
  for (const auto& c : cases) {
    std::ofstream(file) << "time,v\n0," << c.cell << "\n";
    std::string message = "(accepted)";
    try {
      (void)read_table_file(file, std::nullopt);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("column 2: " + c.message), std::string::npos) << c.cell << ": " << message;
  }
}

}  // namespace
