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

}  // namespace
