/*
 * Writes tables as ASCII rawfiles, reads them back with a small parser and compares the result
 * with what went in. read_raw checks the layout while it parses, so every test here also tests the
 * format. The tests then compare headers, names, types and values. In the round-trip test the
 * numbers must match to the last bit, so the sign of a zero counts as well.
 */
#include "output_file.h"
#include "sample_table.h"
#include "table_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

using namespace capfront::output;
using namespace capfront::output::testing;

namespace {

// What a waveform viewer takes from an ASCII rawfile.
struct raw_contents {
  std::map<std::string, std::string> header;
  std::vector<std::pair<std::string, std::string>> variables;  // name, type
  // One inner vector per point: x comes first, so signal k of the table is at k + 1.
  std::vector<std::vector<std::complex<double>>> points;
};

// strtod also accepts the infinities, NaN and subnormals that the sample table holds. The end
// check rejects a token with anything after the number.
double number(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "not a number: " << text;
  return value;
}

// The EXPECT checks record a fault and go on, but a missing count or Flags header makes at()
// throw, since the rest cannot be parsed without it.
raw_contents read_raw(const std::string& text) {
  raw_contents raw;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && line != "Variables:") {
    // Splits at the first colon and space, so a value may contain the same pair: "Title: a: b"
    // gives "a: b".
    auto colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << line;
    raw.header[line.substr(0, colon)] = line.substr(colon + 2);
  }
  const int variables = std::stoi(raw.header.at("No. Variables")), points = std::stoi(raw.header.at("No. Points"));
  const bool complex = raw.header.at("Flags") == "complex";
  for (int v = 0; v < variables; ++v) {
    std::getline(in, line);
    EXPECT_EQ(line[0], '\t') << line;
    std::istringstream fields(line);
    int index = -1;
    std::string name, type;
    // Fields end at white space. A name written as "my signal" would be read as name "my" with
    // type "signal".
    fields >> index >> name >> type;
    EXPECT_EQ(index, v);
    raw.variables.emplace_back(name, type);
  }
  std::getline(in, line);
  EXPECT_EQ(line, "Values:");
  for (int p = 0; p < points; ++p) {
    int index = -1;
    in >> index;
    EXPECT_EQ(index, p);
    auto& point = raw.points.emplace_back();
    for (int v = 0; v < variables; ++v) {
      std::string token;
      in >> token;
      // Flags holds for the whole file, so a comma must be in all the tokens or in none.
      // "0.1,-0.1" splits into 0.1 and -0.1; without a comma the first substr takes the whole
      // token.
      auto comma = token.find(',');
      EXPECT_EQ(comma != std::string::npos, complex) << token;
      point.emplace_back(number(token.substr(0, comma)), complex ? number(token.substr(comma + 1)) : 0.0);
    }
  }
  std::string rest;
  // Extraction fails only when nothing but white space is left, so extra values are caught here.
  EXPECT_FALSE(in >> rest) << "left over: " << rest;
  return raw;
}

}  // namespace

TEST(RawWriter, RealAndComplexFilesReadBackBitForBit) {
  auto real = sample_table();
  // This is the table's only complex signal. Turning it real, with its imaginary parts removed, is
  // what makes the whole file real.
  real.signals[1].complex = false;
  real.signals[1].im.clear();
  auto ac = sample_table();
  ac.x_name = "frequency";
  struct Case {
    signal_table table;
    std::string plotname, flags, x_type;
  };
  for (const auto& c : {Case{real, "Transient Analysis", "real", "time"},
                        Case{ac, "AC Analysis", "complex", "frequency"}}) {
    SCOPED_TRACE(c.plotname);
    scratch_folder folder;
    write_raw(c.table, folder.path() / "out.raw", c.plotname);
    auto raw = read_raw(file_text(folder.path() / "out.raw"));
    EXPECT_EQ(raw.header["Title"], c.table.title);
    EXPECT_EQ(raw.header["Plotname"], c.plotname);
    EXPECT_EQ(raw.header["Flags"], c.flags);
    // The date changes from run to run, so only its presence is checked.
    EXPECT_FALSE(raw.header["Date"].empty());
    ASSERT_EQ(raw.variables.size(), 4u);
    EXPECT_EQ(raw.variables[0], std::make_pair(c.table.x_name, c.x_type));
    EXPECT_EQ(raw.variables[2].first, "n1.i11");
    // ASSERT guards the indexing below against a file with too few points.
    ASSERT_EQ(raw.points.size(), c.table.rows());
    for (std::size_t p = 0; p < c.table.rows(); ++p) {
      EXPECT_TRUE(same_double(c.table.x[p], raw.points[p][0].real()));
      EXPECT_TRUE(same_double(0.0, raw.points[p][0].imag()));
      for (std::size_t k = 0; k < 3; ++k) {
        const auto& s = c.table.signals[k];
        EXPECT_TRUE(same_double(s.re[p], raw.points[p][k + 1].real())) << s.name << " point " << p;
        // A real signal in a complex file is still written as a pair, and its imaginary part must
        // be positive zero, because -0.0 has different bits.
        EXPECT_TRUE(same_double(s.complex ? s.im[p] : 0.0, raw.points[p][k + 1].imag())) << s.name << " point " << p;
      }
    }
  }
}

TEST(RawWriter, VariableTypesFollowTheNames) {
  // In file order: entry 0 is x and the others are signals. The first letter alone does not decide
  // the type: "input" is a voltage, while "n1.i11" is a current because of the part after the dot.
  const std::pair<std::string, std::string> expected[] = {
      {"i1", "current"},  // a swept current source as x
      {"v(p1)", "voltage"},
      {"i(v1)", "current"},
      {"v1#branch", "current"},
      {"n1.i11", "current"},
      {"k1.i_l", "current"},
      {"p1.v", "voltage"},
      {"n1.vc1", "voltage"},
      {"front_end.front_end_output", "voltage"},
      {"input", "voltage"},
  };
  signal_table table;
  table.x_name = expected[0].first;
  for (std::size_t k = 1; k < std::size(expected); ++k) table.signals.push_back({expected[k].first, false, {}, {}});
  // One value per signal; the numbers are arbitrary, since only names and types are compared.
  std::vector<std::complex<double>> row(table.signals.size(), 1.0);
  table.add_row(0.5, row);
  scratch_folder folder;
  write_raw(table, folder.path() / "types.raw", "DC transfer characteristic");
  auto raw = read_raw(file_text(folder.path() / "types.raw"));
  ASSERT_EQ(raw.variables.size(), std::size(expected));
  for (std::size_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(raw.variables[k], expected[k]);
}

TEST(RawWriter, NamesWithSpacesStayOneWord) {
  signal_table table;
  // Written as it is, the line break would end the Title header early and leave "lines" as a
  // header line without a colon. The writer must put a space there.
  table.title = "two\nlines";
  table.signals = {{"my signal", false, {}, {}}};
  std::complex<double> value = 2.0;
  table.add_row(0.0, {&value, 1});
  scratch_folder folder;
  write_raw(table, folder.path() / "out.raw", "Operating Point");
  auto raw = read_raw(file_text(folder.path() / "out.raw"));
  EXPECT_EQ(raw.header["Title"], "two lines");
  EXPECT_EQ(raw.variables[1].first, "my_signal");
  EXPECT_EQ(raw.points[0][1], value);
}
