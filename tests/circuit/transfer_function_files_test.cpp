// .tf's rawfile and MAT-file: the one point of a divider's gain, input and
// output resistance against its closed form, under the names and in the
// order of ngspice's own rawfile of the same deck.
#include "test_support.h"

#include <gtest/gtest.h>
#include <matio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using capfront::test_support::file_contents;

// R1 = 1k over R2 = 3k: gain 3/4, input 4k, output 1k || 3k = 750.
const char* const divider = "divider\nV1 in 0 DC 1 SIN(0 1 1k)\nR1 in out 1k\nR2 out 0 3k\n.tf v(out) V1\n";
const double gain = 0.75, input = 4000, output = 750;

struct variable {
  std::string name, type;
  double value;
};

// A rawfile's header up to the values: its plot name, point count and variables.
struct raw_header {
  std::string plotname, points;
  std::vector<variable> variables;
  // Stays 0 until the key line is met, then holds the byte offset just past that line's newline.
  std::size_t values_at = 0;  // where the values start
};

// Reads line by line and stops at `values_key`, so binary data behind it is never split into
// lines. The variables come back with value 0, for the caller to fill in from `values_at`.
raw_header read_header(const std::string& text, const std::string& values_key) {
  raw_header h;
  std::istringstream lines(text);
  bool listing = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == values_key) {
      h.values_at = std::size_t(lines.tellg());
      break;
    }
    if (line.starts_with("Plotname: ")) h.plotname = line.substr(10);
    // The label is 12 characters long and trailing blanks are cut: with the last non-blank at
    // index p, the count has p - 11 characters. "No. Points: 1  " has p = 12 and gives "1".
    if (line.starts_with("No. Points: ")) h.points = line.substr(12, line.find_last_not_of(' ') - 11);
    if (listing) {
      std::istringstream fields(line);
      variable v{};
      int index;
      fields >> index >> v.name >> v.type;
      h.variables.push_back(v);
    }
    // Set after the test above, so that the "Variables:" line itself is not taken for a variable.
    listing = listing || line == "Variables:";
  }
  return h;
}

// Our ASCII rawfile: the point's index, then a value per line.
raw_header read_ascii_raw(const fs::path& file) {
  const std::string text = file_contents(file);
  raw_header h = read_header(text, "Values:");
  std::istringstream values(text.substr(h.values_at));
  int index;
  // Without this read the index would land in the first variable's value and shift the others by
  // one.
  values >> index;
  for (auto& v : h.variables) values >> v.value;
  return h;
}

// ngspice's binary rawfile (-r): the point's doubles after "Binary:".
raw_header read_binary_raw(const fs::path& file) {
  const std::string text = file_contents(file);
  raw_header h = read_header(text, "Binary:");
  // Copied bytewise because the header's length leaves the doubles at any alignment. Variable k =
  // 2 is read at `values_at` + 16, in this machine's byte order.
  for (std::size_t k = 0; k < h.variables.size(); ++k)
    std::memcpy(&h.variables[k].value, text.data() + h.values_at + 8 * k, 8);
  return h;
}

// A MAT-file's double variables and cells of names.
struct mat_file {
  // Owned, and closed by the destructor. Null when the file cannot be opened, which the test rules
  // out before its first read.
  mat_t* mat;
  explicit mat_file(const fs::path& file) : mat(Mat_Open(file.c_str(), MAT_ACC_RDONLY)) {}
  ~mat_file() {
    if (mat) Mat_Close(mat);
  }
  // A name that is absent or not of class double gives an empty vector, so `.at(0)` in the test
  // throws instead of passing on a stray value.
  std::vector<double> doubles(const std::string& name) const {
    std::vector<double> values;
    if (matvar_t* v = Mat_VarRead(mat, name.c_str())) {
      if (v->class_type == MAT_C_DOUBLE) {
        const auto* data = static_cast<const double*>(v->data);
        values.assign(data, data + v->nbytes / sizeof(double));
      }
      Mat_VarFree(v);
    }
    return values;
  }
  std::vector<std::string> texts(const std::string& name) const {
    std::vector<std::string> out;
    if (matvar_t* v = Mat_VarRead(mat, name.c_str())) {
      // A cell array's data are pointers to its cells and `data_size` is the size of one pointer,
      // so the quotient is the number of cells.
      const std::size_t count = v->nbytes / v->data_size;
      for (std::size_t k = 0; k < count; ++k) {
        matvar_t* cell = Mat_VarGetCell(v, int(k));
        // The length comes from `nbytes`, not from a terminating zero. A cell without data still
        // adds an empty text, which keeps the positions in step with the cells.
        out.emplace_back(cell && cell->data ? std::string(static_cast<const char*>(cell->data), cell->nbytes) : "");
      }
      Mat_VarFree(v);
    }
    return out;
  }
};

TEST(TransferFunctionFiles, RawfileAndMatFileHoldTheOnePointAsNgspiceNamesIt) {
  const capfront::test_support::scratch_folder folder;
  // The temporary stream closes at the end of this statement, so the deck is complete on disk
  // before the tool starts.
  std::ofstream(folder.path / "divider.cir") << divider << ".tran 10u 1m\n.end\n";
  const std::string out = (folder.path / "out").string();
  const auto r = capfront::test_support::run_tool(std::string(NETSIM_PROGRAM) + " run --quiet " +
                                                  (folder.path / "divider.cir").string() + " -o " + out + ".csv --raw " +
                                                  out + ".raw --mat " + out + ".mat");
  ASSERT_EQ(r.status, 0) << r.err;
  // Two analyses write rawfiles and MAT-files, named after them; the CSV is the transient's alone.
  for (const char* file : {"out.csv", "out.tf.raw", "out.tf.mat", "out.tran.raw", "out.tran.mat"})
    EXPECT_TRUE(fs::exists(folder.path / file)) << file;
  EXPECT_FALSE(fs::exists(folder.path / "out.tran.csv"));

  const auto raw = read_ascii_raw(folder.path / "out.tf.raw");
  EXPECT_EQ(raw.plotname, "Transfer Function");
  EXPECT_EQ(raw.points, "1");
  const std::vector<std::pair<std::string, double>> expected = {
      {"v(Transfer_function)", gain}, {"v(v1#Input_impedance)", input}, {"v(output_impedance_at_V(out))", output}};
  ASSERT_EQ(raw.variables.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(raw.variables[k].name, expected[k].first);
    EXPECT_EQ(raw.variables[k].type, "voltage");
    EXPECT_NEAR(raw.variables[k].value, expected[k].second, 1e-12 * expected[k].second) << expected[k].first;
  }

  // The MAT-file names them as they are printed.
  const mat_file mat(folder.path / "out.tf.mat");
  ASSERT_NE(mat.mat, nullptr);
  // Compared exactly, as 0.75 has an exact binary form; comparing whole vectors also requires that
  // there is just one value.
  EXPECT_EQ(mat.doubles("transfer_function"), std::vector<double>{gain});
  // The two lists run in parallel: entry k of `signal_variables` is the MAT variable that holds
  // the values of the signal printed as entry k of `signal_names`.
  const auto names = mat.texts("signal_names"), variables = mat.texts("signal_variables");
  ASSERT_EQ(names, (std::vector<std::string>{"v1#input_impedance", "output_impedance_at_v(out)"}));
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_NEAR(mat.doubles(variables[0]).at(0), input, 1e-12 * input);
  EXPECT_NEAR(mat.doubles(variables[1]).at(0), output, 1e-12 * output);

  if (std::system("command -v ngspice >/dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice is not installed";
  // Without .tran the rawfile holds .tf's plot alone, which matters because `read_header` stops at
  // the first "Binary:".
  std::ofstream(folder.path / "alone.cir") << divider << ".end\n";
  const std::string ngspice = "cd '" + folder.path.string() + "' && ngspice -b -r ngspice.raw alone.cir >ngspice.out 2>&1";
  ASSERT_EQ(std::system(ngspice.c_str()), 0) << file_contents(folder.path / "ngspice.out");
  const auto theirs = read_binary_raw(folder.path / "ngspice.raw");
  EXPECT_EQ(theirs.plotname, raw.plotname);
  ASSERT_EQ(theirs.variables.size(), raw.variables.size());
  for (std::size_t k = 0; k < raw.variables.size(); ++k) {
    EXPECT_EQ(theirs.variables[k].name, raw.variables[k].name);
    EXPECT_EQ(theirs.variables[k].type, raw.variables[k].type);
    EXPECT_NEAR(theirs.variables[k].value, raw.variables[k].value, 1e-9 * std::abs(raw.variables[k].value));
  }
}

}  // namespace
