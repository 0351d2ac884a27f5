// Model files written by a test and run in-process through the block host:
// the file reader, the planned schedule and the scheduler.
#pragma once

#include "block_graph.h"
#include "scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace capfront::test {

inline const std::vector<std::filesystem::path> build_plugin_folders{CAPFRONT_BUILD_PLUGIN_DIR};

// Each test writes its own file: ctest runs the tests in parallel.
inline std::filesystem::path write_model(const std::string& text) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const auto file = std::filesystem::path(testing::TempDir()) /
                    (std::string(test->test_suite_name()) + "." + test->name() + ".toml");
  std::ofstream(file) << text;
  return file;
}

struct diagram_run {
  blocks::model model;
  blocks::block_schedule schedule;
  blocks::run_result result;
  const output::signal& signal(const std::string& name) const {
    for (const auto& s : result.table.signals)
      if (s.name == name) return s;
    throw std::out_of_range("no logged signal " + name);
  }
};

inline diagram_run run_model_text(const std::string& text) {
  diagram_run r;
  r.model = blocks::read_model(write_model(text), build_plugin_folders);
  r.schedule = blocks::plan_schedule(r.model);
  r.result = blocks::run_diagram(r.model, r.schedule);
  return r;
}

// The message of the model error, with the model file's path shown as MODEL.
inline std::string model_error(const std::string& text) {
  const auto file = write_model(text);
  try {
    auto m = blocks::read_model(file, build_plugin_folders);
    blocks::plan_schedule(m);
  } catch (const blocks::file_error& e) {
    std::string message = e.what();
    for (size_t at; (at = message.find(file.string())) != std::string::npos;) message.replace(at, file.string().size(), "MODEL");
    return message;
  }
  return "(accepted)";
}

// The front end of the worked example as a model-file block, with its
// inputs from constant sources (C1 = 1.1 pF, C2 = 1.0 pF, trim codes 3 and
// 5, mode 0); `sample_time` is its dialog parameter, `wires` more
// connections (each a quoted string and a comma).
inline std::string front_end_model(const std::string& sample_time, const std::string& wires = "") {
  return R"(connections = [
  "v.out -> front_end.excitation_amplitude", "c1.out -> front_end.sense_capacitance_1",
  "c2.out -> front_end.sense_capacitance_2", "mode.out -> front_end.hr_wr_mode",
  "t1.out -> front_end.trim_code_1", "t2.out -> front_end.trim_code_2",
  "a.out -> front_end.diffamp_input_amplitude",
)" + wires + R"(
]
[blocks.front_end]
plugin = "Arbolin"
[blocks.front_end.parameters]
transformer = [2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95]
tias = [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3]
diffamp = [1e3, 10e3, 100e3, 10e-9, 100e-12]
sample_time = )" + sample_time + R"(
[blocks.v]
type = "constant"
value = 1
[blocks.c1]
type = "constant"
value = 1.1e-12
[blocks.c2]
type = "constant"
value = 1.0e-12
[blocks.mode]
type = "constant"
value = 0
[blocks.t1]
type = "constant"
value = 3
[blocks.t2]
type = "constant"
value = 5
[blocks.a]
type = "constant"
value = 1e-3
)";
}

}  // namespace capfront::test
