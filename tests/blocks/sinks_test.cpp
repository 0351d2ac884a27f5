// sfun run writes what the scheduler computed: the CSV and the MAT-file
// (read back through matio) hold the logged signals bit for bit.
#include "diagram_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <matio.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

using namespace capfront::test;
namespace fs = std::filesystem;

// The front end samples every 1e-4 s, twice the base step, so its output is logged on rows between
// its own hits too. One complex and two real signals exercise both ways of writing a signal.
const std::string model_text = front_end_model("1e-4", R"("front_end.front_end_output -> parts.in",)") + R"(
[model]
stop_time = 0.002
base_step = 5e-5
[blocks.parts]
type = "complex_parts"
[blocks.wave]
type = "sine"
amplitude = 0.5
frequency = 1000
phase = 0.25
[log]
signals = ["front_end.front_end_output", "parts.magnitude", "wave.out"]
)";

struct columns {
  std::vector<std::string> header;
  std::vector<std::vector<double>> values;  // per column
};

// Fields are split at plain commas, without handling quotes, which is enough for numbers and these
// signal names.
columns read_csv(const fs::path& file) {
  columns c;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  // `line` is reused as the field buffer; this works because the string stream holds its own copy
  // of the text.
  for (std::stringstream s(line); std::getline(s, line, ',');) c.header.push_back(line);
  c.values.resize(c.header.size());
  while (std::getline(in, line)) {
    std::stringstream s(line);
    // `strtod` gives the double nearest to the text, so the exact comparisons below hold only if
    // the file carries enough digits. A short row would leave the later columns shorter, which
    // those comparisons also catch.
    for (size_t k = 0; k < c.header.size() && std::getline(s, line, ','); ++k) c.values[k].push_back(std::strtod(line.c_str(), nullptr));
  }
  return c;
}

// `im` stays empty for a real variable.
struct mat_column {
  std::vector<double> re, im;
};

mat_column read_mat(mat_t* mat, const std::string& name) {
  // The pointer frees the matio variable on every return, so the values are copied into vectors
  // before it goes.
  std::unique_ptr<matvar_t, decltype(&Mat_VarFree)> v(Mat_VarRead(mat, name.c_str()), Mat_VarFree);
  if (!v) {
    // ASSERT macros need a function returning void, so the failure is recorded here and an empty
    // column returned.
    ADD_FAILURE() << "no MAT variable " << name;
    return {};
  }
  EXPECT_EQ(v->class_type, MAT_C_DOUBLE);
  const size_t rows = v->dims[0];
  // matio stores real data as one plain array, but complex data as a struct of two pointers, so
  // the cast must follow this flag.
  if (!v->isComplex) {
    const auto* re = static_cast<const double*>(v->data);
    return {{re, re + rows}, {}};
  }
  const auto* parts = static_cast<const mat_complex_split_t*>(v->data);
  const auto* re = static_cast<const double*>(parts->Re);
  const auto* im = static_cast<const double*>(parts->Im);
  return {{re, re + rows}, {im, im + rows}};
}

TEST(Sinks, CsvAndMatHoldWhatTheRunComputed) {
  // The model runs twice, here in the test's process and below through the tool; this result is
  // the reference for both files.
  const auto computed = run_model_text(model_text);
  const auto& table = computed.result.table;
  ASSERT_EQ(table.rows(), 41u);  // every 5e-5 s from 0 to 2 ms
  // The sine, at the instants of its continuous rate, against its closed form.
  const auto& wave = computed.signal("wave.out").re;
  for (size_t k = 0; k < table.rows(); ++k)
    EXPECT_NEAR(wave[k], 0.5 * std::sin(2 * M_PI * 1000 * (double(k) * 5e-5) + 0.25), 1e-15);

  const fs::path dir = capfront::test_support::private_temp_folder();
  const fs::path model = write_model(model_text), csv = dir / "sinks.csv", mat = dir / "sinks.mat";
  const std::string command = std::string(SFUN_PROGRAM) + " run --quiet --plugin-path " + CAPFRONT_BUILD_PLUGIN_DIR +
                              " " + model.string() + " -o " + csv.string() + " --mat " + mat.string();
  // Fatal, since there would be no trustworthy files to read after a failed run.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const columns c = read_csv(csv);
  const std::vector<std::string> header = {"time", "front_end.front_end_output.re", "front_end.front_end_output.im",
                                           "parts.magnitude", "wave.out"};
  // A complex signal takes two columns, `.re` and `.im`, a real one a single column under its own
  // name. Fatal, because the columns are indexed next.
  ASSERT_EQ(c.header, header);
  const auto& y = computed.signal("front_end.front_end_output");
  EXPECT_EQ(c.values[0], table.x);
  EXPECT_EQ(c.values[1], y.re);
  EXPECT_EQ(c.values[2], y.im);
  EXPECT_EQ(c.values[3], computed.signal("parts.magnitude").re);
  EXPECT_EQ(c.values[4], wave);

  std::unique_ptr<mat_t, decltype(&Mat_Close)> file(Mat_Open(mat.c_str(), MAT_ACC_RDONLY), Mat_Close);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_mat(file.get(), "t").re, table.x);
  // The dots of a signal name become underscores, as a MATLAB variable name cannot contain a dot.
  const auto phasor = read_mat(file.get(), "front_end_front_end_output");
  EXPECT_EQ(phasor.re, y.re);
  EXPECT_EQ(phasor.im, y.im);
  EXPECT_EQ(read_mat(file.get(), "parts_magnitude").re, computed.signal("parts.magnitude").re);
  EXPECT_EQ(read_mat(file.get(), "wave_out").re, wave);
  // The magnitude block agrees with the phasor it was given.
  for (size_t k = 0; k < y.re.size(); ++k) EXPECT_EQ(computed.signal("parts.magnitude").re[k], std::hypot(y.re[k], y.im[k]));
}

}  // namespace
