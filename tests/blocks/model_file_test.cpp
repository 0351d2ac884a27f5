// Model-file errors: each names the file, the line and column, and what is
// wrong in the model's own terms.
#include "diagram_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace capfront::test;

// Replaces the first `from` in `text` by `to`.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  // A `from` that does not occur records a failure naming it, and replace at npos then throws
  // std::out_of_range, so a stale edit cannot pass unnoticed. EXPECT stands here because gtest's
  // ASSERT needs a function that returns void.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ModelFile, FaultsAreNamedWithTheirPlace) {
  // The places in the cases count the lines of this text: 1 is `connections = [`, 6 the empty line
  // where `wires` would stand, 8 [blocks.front_end], 15 [blocks.v], 36 [model]. A line added to
  // front_end_model moves the places below it.
  const std::string good = front_end_model("1e-3") + "[model]\nstop_time = 0.01\n";
  // The unedited model must be accepted first, or a message below could come from a fault that was
  // there before the edit.
  ASSERT_EQ(model_error(good), "(accepted)");
  const std::string arbolin_inputs =
      "its input ports are excitation_amplitude, sense_capacitance_1, sense_capacitance_2, hr_wr_mode, trim_code_1, "
      "trim_code_2, diffamp_input_amplitude";
  struct {
    const char* fault;
    std::string model, message;
  } cases[] = {
      {"unknown plug-in", edited(good, "\"Arbolin\"", "\"Nosuch\""), "MODEL:9:10: block 'front_end': "},
      {"unknown port name", edited(good, "front_end.sense_capacitance_1", "front_end.sense_capacitance_3"),
       "MODEL:2:46: 'front_end' (Arbolin) has no input port 'sense_capacitance_3'; " + arbolin_inputs},
      {"wrong element name",
       edited(good, "tias = [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3]",
              "tias = { tia_series_capacitance_1 = 100e-12, tia_series_capacitance_2 = 100e-12, "
              "tia_input_capacitance = 10e-12, tia_feedback_capacitance = 1e-12, tia_open_loop_gian = 1e5, "
              "tia_time_constant = 1e-3 }"),
       "MODEL:12:169: 'front_end.tias' has no element 'tia_open_loop_gian'; its elements are tia_series_capacitance_1, "
       "tia_series_capacitance_2, tia_input_capacitance, tia_feedback_capacitance, tia_open_loop_gain, "
       "tia_time_constant"},
      {"missing elements",
       edited(good, "tias = [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3]",
              "tias = { tia_series_capacitance_1 = 100e-12, tia_series_capacitance_2 = 100e-12, "
              "tia_input_capacitance = 10e-12, tia_feedback_capacitance = 1e-12 }"),
       "MODEL:12:8: 'front_end.tias' is missing the elements tia_open_loop_gain, tia_time_constant"},
      {"wire into an output", edited(good, "\"a.out -> front_end.diffamp_input_amplitude\",", "\"a.out -> front_end.front_end_output\","),
       "MODEL:5:3: a wire into 'front_end.front_end_output', which is an output; a wire ends at an input"},
      {"two wires into one input", edited(good, "\"t2.out -> front_end.trim_code_2\"", "\"t2.out -> front_end.hr_wr_mode\""),
       "MODEL:4:38: 'front_end.hr_wr_mode' has two wires into it; the first is at MODEL:3:46"},
      {"unconnected input", edited(good, "\"t2.out -> front_end.trim_code_2\",", ""),
       "MODEL:8:1: input 'front_end.trim_code_2' is not connected"},
      {"unknown block in a wire", edited(good, "\"v.out", "\"w.out"), "MODEL:2:3: there is no block 'w'"},
      {"a missing parameter", edited(good, "diffamp = [1e3, 10e3, 100e3, 10e-9, 100e-12]\n", ""),
       "MODEL:10:1: 'front_end' (Arbolin) is missing the parameter diffamp"},
      {"the block's own check", edited(good, "diffamp = [1e3, 10e3, 100e3, 10e-9, 100e-12]", "diffamp = \"text\""),
       "MODEL:8:1: 'front_end' (Arbolin): 3rd parameter to S-function must be real \"DiffAmp\""},
      {"unknown source type", edited(good, "type = \"constant\"\nvalue = 1\n", "type = \"sawtooth\"\n"),
       "MODEL:16:8: block 'v': unknown type 'sawtooth'"},
      {"continuous without a base step", edited(good, "type = \"constant\"\nvalue = 1\n", "type = \"sine\"\nfrequency = 5\n"),
       "MODEL:15:1: 'v' (sine) has continuous sample time, so the model needs a 'base_step' in [model]"},
      {"a change of an unknown setting", good + "[[change]]\ntime = 0.001\nset = \"c1.level\"\nvalue = 2\n",
       "MODEL:41:9: 'c1' (constant) has no setting 'level'; it has value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string message = model_error(c.model);
    // Only as many characters as the case gives are compared, so a case can stop early: the one
    // for the unknown plug-in ends before the reason. A message shorter than expected still fails,
    // since substr then returns the whole of it.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

TEST(ModelFile, ASyntaxErrorNamesItsLineAndColumn) {
  // Column 13 is the second `=`. The 11 characters kept are exactly the place, which leaves the
  // wording of the syntax error open.
  EXPECT_EQ(model_error("[model]\nstop_time = = 1\n").substr(0, 11), "MODEL:2:13:");
}

}  // namespace
