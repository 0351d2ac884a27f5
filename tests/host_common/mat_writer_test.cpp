/*
 * Writes tables with write_mat and reads them back through matio, the library's own reader, to
 * compare values bit for bit. The tests look up columns by the variable names listed in
 * signal_variables, next to which signal_names keeps the original names. They also cover how
 * signal names turn into MATLAB identifiers, tables without rows, and x names that are refused.
 */
#include "output_file.h"
#include "sample_table.h"
#include "table_writers.h"

#include <gtest/gtest.h>
#include <matio.h>

#include <memory>

using namespace capfront::output;
using namespace capfront::output::testing;

namespace {

// Mat_Open gives null when it fails, and unique_ptr then skips Mat_Close. Reading needs an open
// file, so check mat first where opening is itself in question.
struct mat_reader {
  std::unique_ptr<mat_t, decltype(&Mat_Close)> mat;
  explicit mat_reader(const std::filesystem::path& file) : mat(Mat_Open(file.c_str(), MAT_ACC_RDONLY), Mat_Close) {}

  using variable = std::unique_ptr<matvar_t, decltype(&Mat_VarFree)>;
  variable read(const std::string& name) const { return {Mat_VarRead(mat.get(), name.c_str()), Mat_VarFree}; }

  // A double column vector as (real, imaginary) parts; imaginary empty when real.
  std::pair<std::vector<double>, std::vector<double>> column(const std::string& name) const {
    auto v = read(name);
    // ASSERT macros return void and cannot be used in a function that returns a value, hence a
    // recorded failure and an empty result.
    if (!v) ADD_FAILURE() << "no variable " << name;
    if (!v) return {};
    EXPECT_EQ(v->class_type, MAT_C_DOUBLE) << name;
    EXPECT_EQ(v->rank, 2) << name;
    EXPECT_EQ(v->dims[1], 1u) << name << " is no column";
    auto rows = v->dims[0];
    if (!v->isComplex) {
      auto* re = static_cast<const double*>(v->data);
      return {std::vector<double>(re, re + rows), {}};
    }
    // matio keeps complex data as two separate arrays, so data points to a pair of pointers here
    // rather than to numbers. The vectors copy both arrays before v frees them.
    auto* parts = static_cast<const mat_complex_split_t*>(v->data);
    auto* re = static_cast<const double*>(parts->Re);
    auto* im = static_cast<const double*>(parts->Im);
    return {std::vector<double>(re, re + rows), std::vector<double>(im, im + rows)};
  }

  std::vector<std::string> texts(const std::string& name) const {
    auto v = read(name);
    if (!v) ADD_FAILURE() << "no variable " << name;
    if (!v) return {};
    EXPECT_EQ(v->class_type, MAT_C_CELL) << name;
    std::vector<std::string> out;
    std::size_t count = v->dims[0] * v->dims[1];
    for (std::size_t k = 0; k < count; ++k) {
      // The cell still belongs to v and must not be freed on its own.
      matvar_t* cell = Mat_VarGetCell(v.get(), static_cast<int>(k));
      EXPECT_EQ(cell->class_type, MAT_C_CHAR);
      // The length comes from the dimensions, as the characters need not end in a null.
      out.emplace_back(static_cast<const char*>(cell->data), cell->dims[1]);
    }
    return out;
  }
};

void expect_bit_equal(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
  // Stops this helper before the loop can index past the shorter vector; the calling test goes on.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(same_double(expected[k], actual[k])) << what << "[" << k << "]";
}

}  // namespace

TEST(MatWriter, EveryColumnReadsBackBitForBit) {
  auto table = sample_table();
  scratch_folder folder;
  const auto file = folder.path() / "out.mat";
  write_mat(table, file, {.x_variable = "time"});
  mat_reader mat(file);
  ASSERT_TRUE(mat.mat) << "matio cannot open what was written";
  EXPECT_EQ(Mat_GetVersion(mat.mat.get()), MAT_FT_MAT5);

  expect_bit_equal(table.x, mat.column("time").first, "time");
  // a,"b" becomes a_b: the run of comma and quote turns into one underscore, and the closing quote
  // is dropped.
  const std::vector<std::string> variables = {"v_p1", "n1_i11", "a_b"};
  EXPECT_EQ(mat.texts("signal_variables"), variables);
  EXPECT_EQ(mat.texts("signal_names"), signal_names(table));
  for (std::size_t k = 0; k < variables.size(); ++k) {
    auto [re, im] = mat.column(variables[k]);
    expect_bit_equal(table.signals[k].re, re, variables[k] + " real part");
    // A real signal must come back with no imaginary part, so a column stored as complex by
    // mistake fails on its size.
    expect_bit_equal(table.signals[k].im, im, variables[k] + " imaginary part");
  }
}

TEST(MatWriter, NamesBecomeDistinctMatlabIdentifiers) {
  // Order matters, since a clash is settled in favour of the earlier name. MATLAB names hold at
  // most 63 characters: 80 a's are cut to 63, and the 70 a's after them would be cut to the same
  // name, so they keep 61 and gain "_2", which makes 63 again.
  const std::pair<std::string, std::string> cases[] = {
      {"v(p1)", "v_p1"},
      {"v[p1]", "v_p1_2"},  // clashes with the one before
      {"t", "t_2"},         // clashes with x
      {"signal_names", "signal_names_2"},
      {"1st.stage", "x1st_stage"},
      {"(x)", "x"},
      {"end", "end_"},
      {"n1.i11", "n1_i11"},
      {std::string(80, 'a'), std::string(63, 'a')},
      {std::string(70, 'a') + "!", std::string(61, 'a') + "_2"},
  };
  signal_table table;
  for (const auto& [name, _] : cases) table.signals.push_back({name, false, {}, {}});
  std::vector<std::complex<double>> row;
  // Signal k holds the value k, so the check below also shows that each renamed variable carries
  // its own signal's data.
  for (std::size_t k = 0; k < std::size(cases); ++k) row.emplace_back(static_cast<double>(k));
  table.add_row(1.0, row);
  scratch_folder folder;
  write_mat(table, folder.path() / "names.mat");
  mat_reader mat(folder.path() / "names.mat");
  auto variables = mat.texts("signal_variables");
  ASSERT_EQ(variables.size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(variables[k], cases[k].second) << cases[k].first;
    EXPECT_EQ(mat.column(variables[k]).first, std::vector<double>{static_cast<double>(k)}) << variables[k];
  }
}

TEST(MatWriter, EmptyTableLoadsAsEmptyColumns) {
  signal_table table;
  table.signals = {{"v(out)", true, {}, {}}};
  scratch_folder folder;
  write_mat(table, folder.path() / "empty.mat");
  mat_reader mat(folder.path() / "empty.mat");
  // column() still expects a second dimension of 1, so an empty column has to be stored as 0 by 1.
  EXPECT_TRUE(mat.column("t").first.empty());
  EXPECT_TRUE(mat.column("v_out").first.empty());
  EXPECT_EQ(mat.texts("signal_names"), std::vector<std::string>{"v(out)"});
}

TEST(MatWriter, RefusesAnXVariableMatlabCannotName) {
  scratch_folder folder;
  // Empty, starting with a digit, holding brackets, and a MATLAB keyword: signal names like these
  // are repaired, but an x name is refused and no file may appear.
  for (std::string bad : {"", "2t", "v(p1)", "for"}) {
    EXPECT_THROW(write_mat(sample_table(), folder.path() / "bad.mat", {.x_variable = bad}), output_error) << bad;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "bad.mat")) << bad;
  }
}
