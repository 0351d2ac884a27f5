/*
 * Checks the plot writer by its results: the signature and size fields at the start of a drawn
 * PNG, or the text of the output_error when it refuses. The refusals go through plot_error, which
 * also checks that no picture is left behind. Two tests change PATH to control which gnuplot is
 * found. That setting belongs to the whole process, so they put the old value back before they
 * check the message.
 */
#include "output_file.h"
#include "sample_table.h"
#include "table_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace capfront::output;
using namespace capfront::output::testing;

namespace {

// PNG stores its integers with the high byte first. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended into the sum: 00 00 03 E8 gives 3 * 256 + 232 = 1000. The
// caller must make sure that four bytes follow the offset.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// The file check sits inside the catch because the scratch folder is still alive there. An
// exception of another type is not caught and fails the test.
std::string plot_error(const signal_table& table, const plot_options& options) {
  scratch_folder folder;
  try {
    write_plot(table, folder.path() / "refused.png", options);
  } catch (const output_error& e) {
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "refused.png"));
    return e.what();
  }
  return "no error";
}

// A damped 20 kHz ringing, sampled 2000 times, and its complex envelope.
signal_table ringing() {
  signal_table table;
  table.title = "the bridge's ringing at 20 kHz";
  table.signals = {{"v(p1)", false, {}, {}}, {"n1.i_L", false, {}, {}}, {"v(env)", true, {}, {}}};
  // Counting from 1 keeps every x above zero, which the log-axis case needs. The last sample is at
  // 2e-4 s, four periods of 20 kHz.
  for (int k = 1; k <= 2000; ++k) {
    double t = k * 1e-7, decay = std::exp(-t / 5e-5);
    std::complex<double> row[] = {decay * std::sin(2e4 * 6.283185307179586 * t),
                                  0.5 * decay * std::cos(2e4 * 6.283185307179586 * t),
                                  std::polar(decay, 1e5 * t)};
    table.add_row(t, row);
  }
  return table;
}

}  // namespace

TEST(PlotWriter, DrawsA1000By600Png) {
  auto table = ringing();
  struct Case {
    const char* name;
    plot_options options;
  };
  for (const auto& c : {Case{"all signals", {}}, Case{"one by name in any case", {.signals = {"V(P1)"}, .title = {}, .log_x = false}},
                        Case{"a complex signal as a Bode plot", {.signals = {"v(env)"}, .title = "envelope", .log_x = true}}}) {
    SCOPED_TRACE(c.name);
    scratch_folder folder;
    const auto png = folder.path() / "plot.png";
    write_plot(table, png, c.options);
    auto bytes = file_text(png);
    // ASSERT leaves the test here, so the fixed offsets below are never read from a short file.
    ASSERT_GT(bytes.size(), 10000u);  // an empty 1000x600 frame compresses to far less
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(bytes, 16), 1000u);
    EXPECT_EQ(big_endian(bytes, 20), 600u);
  }
}

TEST(PlotWriter, RefusesWhatItCannotDraw) {
  auto table = ringing();
  auto unknown = plot_error(table, {.signals = {"v(p1)", "v(p9)"}, .title = {}, .log_x = false});
  EXPECT_NE(unknown.find("refused.png: no signal 'v(p9)' to plot; the table has: v(p1), n1.i_L, v(env)"),
            std::string::npos)
      << unknown;

  signal_table empty;
  empty.signals = {{"v(p1)", false, {}, {}}};
  EXPECT_NE(plot_error(empty, {}).find("no rows"), std::string::npos);

  signal_table negative;
  negative.x_name = "v1";
  negative.signals = {{"v(p1)", false, {}, {}}};
  std::complex<double> one = 1.0;
  negative.add_row(-1.0, {&one, 1});
  // Zero has no logarithm either, so neither row can be placed on a log axis.
  negative.add_row(0.0, {&one, 1});
  EXPECT_NE(plot_error(negative, {.signals = {}, .title = {}, .log_x = true}).find("log axis needs some v1 above 0"), std::string::npos);
}

TEST(PlotWriter, SaysSoWhenGnuplotIsMissing) {
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  scratch_folder nothing_here;
  setenv("PATH", nothing_here.path().c_str(), 1);
  auto message = plot_error(ringing(), {});
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(message.find("gnuplot is not on PATH"), std::string::npos) << message;
}

TEST(PlotWriter, APlotGnuplotDidNotDrawIsAnError) {
  // A gnuplot that complains and exits 0 without drawing anything.
  scratch_folder fake;
  {
    // The inner block closes the stream, so the script is complete on disk before it is run.
    std::ofstream script(fake.path() / "gnuplot");
    script << "#!/bin/sh\necho 'warning: empty y range' >&2\nexit 0\n";
  }
  // A file created by a stream has no execute permission and could not be started as a program.
  std::filesystem::permissions(fake.path() / "gnuplot", std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The fake's folder goes first, so it is found ahead of an installed gnuplot.
  setenv("PATH", (fake.path().string() + ":" + path).c_str(), 1);
  auto message = plot_error(ringing(), {});
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(message.find("refused.png: gnuplot failed (exit status 0): warning: empty y range"), std::string::npos)
      << message;
}
