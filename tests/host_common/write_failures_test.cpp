// Every writer that can be pointed at a file must say which file it could
// not write, and leave no half-written regular file behind.
#include "output_file.h"
#include "sample_table.h"
#include "table_writers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace capfront::output;
using namespace capfront::output::testing;
namespace fs = std::filesystem;
// A folder as a user's: the writers write straight into their own scratch folders.
using user_folder = capfront::test_support::scratch_folder;

namespace {

struct writer {
  const char* name;
  std::function<void(const signal_table&, const fs::path&)> write;
};

const writer writers[] = {
    {"csv", [](const signal_table& t, const fs::path& f) { write_csv(t, f); }},
    {"raw", [](const signal_table& t, const fs::path& f) { write_raw(t, f, "Transient Analysis"); }},
    {"mat", [](const signal_table& t, const fs::path& f) { write_mat(t, f); }},
    {"plot", [](const signal_table& t, const fs::path& f) { write_plot(t, f); }},
};

std::string failure(const writer& w, const signal_table& table, const fs::path& file) {
  try {
    w.write(table, file);
  } catch (const output_error& e) {
    return e.what();
  }
  return "no error";
}

signal_table big_table() {
  signal_table table;
  table.signals = {{"v(out)", true, {}, {}}};
  for (int k = 0; k < 20000; ++k) {
    std::complex<double> value(std::sin(k * 1e-3), std::cos(k * 1e-3));
    table.add_row(k * 1e-6, {&value, 1});
  }
  return table;
}

}  // namespace

TEST(WriteFailures, FullDeviceIsNamed) {
  for (const auto& w : writers) {
    auto message = failure(w, sample_table(), "/dev/full");
    EXPECT_NE(message.find("/dev/full"), std::string::npos) << w.name << ": " << message;
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << w.name << ": " << message;
    struct stat device{};
    ASSERT_EQ(stat("/dev/full", &device), 0) << w.name << " removed /dev/full";
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << w.name;
  }
}

TEST(WriteFailures, MissingFolderIsNamed) {
  for (const auto& w : writers) {
    auto message = failure(w, sample_table(), "/nonexistent/folder/out");
    EXPECT_NE(message.find("cannot open /nonexistent/folder/out for writing"), std::string::npos)
        << w.name << ": " << message;
  }
}

// A file-size limit makes a regular file fill up part-way, as a full disk would.
TEST(WriteFailures, FileCutShortIsRemoved) {
  auto table = big_table();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (const auto& w : writers) {
    user_folder folder;
    const auto file = folder.path / "cut-short";
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto message = failure(w, table, file);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_NE(message.find(file.string()), std::string::npos) << w.name << ": " << message;
    EXPECT_FALSE(fs::exists(file)) << w.name << " left a partial file";
  }
  std::signal(SIGXFSZ, saved_handler);
}

TEST(WriteFailures, RaggedTableIsRefused) {
  auto table = sample_table();
  table.signals[1].im.pop_back();
  for (const auto& w : writers) {
    user_folder folder;
    auto message = failure(w, table, folder.path / "ragged");
    EXPECT_NE(message.find("signal 'n1.i11' has 5 values (4 imaginary) for 5 rows of time"), std::string::npos)
        << w.name << ": " << message;
    EXPECT_FALSE(fs::exists(folder.path / "ragged")) << w.name;
  }
}

TEST(SignalTable, RowMustGiveOneValuePerSignal) {
  auto table = sample_table();
  std::complex<double> two[2];
  EXPECT_THROW(table.add_row(1.0, two), std::invalid_argument);
  EXPECT_EQ(table.rows(), 5u);
  EXPECT_EQ(table.signals[0].re.size(), 5u);
}
