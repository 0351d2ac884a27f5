// Model files written by a test and run in-process through the block host:
// the file reader, the planned schedule and the scheduler.
#pragma once

#include "block_graph.h"
#include "test_support.h"
#include "front_end_model.h"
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
  const auto file = capfront::test_support::private_temp_folder() /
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

}  // namespace capfront::test
