// The declaration files beside the block plug-ins: names in the order the
// blocks read them, and the check against what a plug-in declares.
#include "band_pass_response.h"
#include "test_support.h"
#include "block_declaration.h"
#include "example_parameters.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace capfront::blocks;

// The one-folder search list that each open call in these tests uses to find a plug-in by block
// name.
const std::vector<fs::path> build_plugins{CAPFRONT_BUILD_PLUGIN_DIR};

// Every parameter gets the same length, so a caller passes the longest one its block needs; the
// ones are mere filling, as no test here looks at a computed output.
std::vector<mx_ptr> filled(int count, size_t elements) {
  std::vector<mx_ptr> p;
  for (int i = 0; i < count; ++i) p.push_back(make_double_row(std::vector<double>(elements, 1.0)));
  return p;
}

// Parameters are compared by element count and outputs by full name list, but inputs only by their
// leading names, so an input added after those listed leaves this test passing.
TEST(DeclarationFile, NamesEveryElementEachBlockReadsAndMatchesThePlugin) {
  struct {
    const char* block;
    std::vector<size_t> elements;  // per parameter, as many as the block reads
    std::vector<std::string> first_inputs, outputs;
  } cases[] = {
      {"Arbolin", {9, 6, 5, 1}, {"excitation_amplitude", "sense_capacitance_1"}, {"front_end_output", "diffamp_output_amplitude"}},
      {"Brevane", {8, 6, 5, 1}, {"excitation_amplitude", "sense_capacitance_1"}, {"front_end_output", "diffamp_output_amplitude"}},
      {"Cattrel", {14, 1}, {"filter_input", "filter_input_amplitude"}, {"filter_output", "filter_output_amplitude"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    const auto plugin = block_plugin::open(c.block, build_plugins);
    const block_declaration d = declaration_of(*plugin);
    EXPECT_EQ(d.block, c.block);
    // The loop below indexes the declaration by the table's count, so a mismatch must stop here.
    // ASSERT leaves the whole test, so the remaining blocks are then not tried.
    ASSERT_EQ(d.parameters.size(), c.elements.size());
    for (size_t i = 0; i < c.elements.size(); ++i) EXPECT_EQ(d.parameters[i].elements.size(), c.elements[i]);
    for (size_t k = 0; k < c.first_inputs.size(); ++k) EXPECT_EQ(d.inputs[k].name, c.first_inputs[k]);
    ASSERT_EQ(d.outputs.size(), c.outputs.size());
    for (size_t k = 0; k < c.outputs.size(); ++k) EXPECT_EQ(d.outputs[k].name, c.outputs[k]);
    EXPECT_TRUE(d.outputs[0].complex);
    // 14 is the longest vector in the table, Cattrel's first parameter; for the other parameters
    // the extra elements are spare.
    block_instance block(plugin, filled(int(c.elements.size()), 14));
    EXPECT_NO_THROW(check_declaration(d, block));
  }
}

// Indices count from zero. Arbolin's first parameter has 9 elements and Brevane's 8, so
// coupling_coefficient is the last in both, at 8 and at 7.
TEST(DeclarationFile, ElementOrderFollowsTheBlockModels) {
  const auto arbolin = declaration_of(*block_plugin::open("Arbolin", build_plugins));
  const auto brevane = declaration_of(*block_plugin::open("Brevane", build_plugins));
  const auto cattrel = declaration_of(*block_plugin::open("Cattrel", build_plugins));
  EXPECT_EQ(arbolin.parameters[0].element_index("divider_step_capacitance"), 7);
  EXPECT_EQ(arbolin.parameters[0].element_index("coupling_coefficient"), 8);
  EXPECT_EQ(brevane.parameters[0].element_index("coupling_coefficient"), 7);  // one place earlier, no step
  EXPECT_EQ(arbolin.input_index("trim_code_2"), 5);
  EXPECT_EQ(arbolin.input_index("diffamp_input_amplitude"), 6);
  // Two places earlier than in Arbolin, 4 against 6, so code that feeds inputs by number cannot
  // share one numbering between the two blocks.
  EXPECT_EQ(brevane.input_index("diffamp_input_amplitude"), 4);
  // The filter model names its elements too: both lists must agree.
  const std::pair<const char*, int> filter[] = {
      {"hp_shunt_resistance_1", hp_shunt_resistance_1},   {"hp_shunt_resistance_2", hp_shunt_resistance_2},
      {"hp_feedback_resistance", hp_feedback_resistance}, {"hp_capacitance_1", hp_capacitance_1},
      {"hp_capacitance_2", hp_capacitance_2},             {"lp_input_resistance", lp_input_resistance},
      {"lp_junction_resistance_1", lp_junction_resistance_1}, {"lp_feedback_resistance", lp_feedback_resistance},
      {"lp_junction_resistance_2", lp_junction_resistance_2}, {"lp_feedback_capacitance_1", lp_feedback_capacitance_1},
      {"lp_feedback_capacitance_2", lp_feedback_capacitance_2}, {"lp_shunt_capacitance", lp_shunt_capacitance},
      {"output_gain", output_gain}};
  for (const auto& [name, index] : filter) EXPECT_EQ(cattrel.parameters[0].element_index(name), index) << name;
  // The loop above looks up 13 names and would not notice an extra element; the size check fixes
  // the total at the model's own count.
  EXPECT_EQ(cattrel.parameters[0].elements.size(), size_t(band_pass_elements));
  EXPECT_EQ(cattrel.parameters[0].elements[9].default_value, 0.0);  // element 9 is never read
  EXPECT_EQ(arbolin.parameters[1].label, "TIAs");
}

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the path is returned. An existing file of that name is overwritten, which lets the loop below
// reuse one name.
fs::path write_file(const std::string& name, const std::string& text) {
  const fs::path p = capfront::test_support::private_temp_folder() / name;
  std::ofstream(p) << text;
  return p;
}

// The three texts are well formed and differ from the plug-in only in what they declare. The third
// has no parameters and also one input too few, yet the message names the parameters, so their
// count is checked before the ports.
TEST(DeclarationFile, ADeclarationThatDiffersFromThePluginIsRefused) {
  const auto plugin = block_plugin::open("Cattrel", build_plugins);
  block_instance block(plugin, filled(2, 14));
  // Two parameters, as Cattrel has, carry the first two cases past the parameter count and on to
  // the inputs. One element each is enough, because the expected messages concern only the ports.
  const std::string head = "block = \"Cattrel\"\n[[parameter]]\nname = \"a\"\nelements = [{ name = \"x\" }]\n"
                           "[[parameter]]\nname = \"b\"\nelements = [{ name = \"y\" }]\n";
  struct {
    std::string text, message;
  } cases[] = {
      {head + "[[input]]\nname = \"u\"\n[[output]]\nname = \"y0\"\n[[output]]\nname = \"y1\"\n",
       "1 input ports differ from the 2 the plug-in Cattrel declares"},
      {head + "[[input]]\nname = \"u\"\nwidth = 2\n[[input]]\nname = \"v\"\n[[output]]\nname = \"y0\"\n[[output]]\nname = \"y1\"\n",
       "width 2 of input 'u' differs from the width 1 the plug-in Cattrel declares"},
      {"block = \"Cattrel\"\n[[input]]\nname = \"u\"\n", "0 parameters differ from the 2 the plug-in Cattrel declares"},
  };
  for (const auto& c : cases) {
    const auto file = write_file("Cattrel_declaration.toml", c.text);
    // Reading stays outside the try block, so a text that fails to parse fails the test instead of
    // passing for a refusal by the check.
    const auto d = read_block_declaration(file);
    try {
      check_declaration(d, block);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const block_error& e) {
      EXPECT_EQ(e.what(), file.string() + ": " + c.message);
    }
  }
}

TEST(DeclarationFile, AFaultInTheFileNamesItsLineAndColumn) {
  const auto file = write_file("broken.toml", "block = \"Cattrel\"\n[[parameter]]\nlabel = \"no name\"\nelements = []\n");
  try {
    read_block_declaration(file);
    ADD_FAILURE();
  } catch (const block_error& e) {
    EXPECT_EQ(std::string(e.what()), file.string() + ":2:1: 'name' is missing");
  }
}

}  // namespace
