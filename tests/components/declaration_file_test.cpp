// Each component's declaration file for the circuit engine names only what
// the component itself declares: its inputs, its terminals' node voltages
// and its initial-value parameters.
#include "component_fixture.h"

#include <toml++/toml.h>

#include <algorithm>

namespace {
using namespace capfront::testing;

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(DeclarationFile, NamesOnlyWhatTheComponentDeclares) {
  for (const std::string name : {"Dorvik", "Elsmoor", "Fennick", "Galdry"}) {
    const auto file = std::string(CAPFRONT_BUILD_PLUGIN_DIR) + "/" + name + ".toml";
    const toml::table table = toml::parse_file(file);
    const capfront::circuit::component_instance instance(component(name), {});
    const auto inputs = instance.input_names();
    const auto& parameters = instance.parameter_names();
    EXPECT_EQ(table["component"].value_or(std::string()), name);

    std::vector<std::string> terminals;
    for (const auto& t : *table["terminals"].as_array()) terminals.push_back(t.value_or(std::string()));
    for (const auto& t : terminals) {
      EXPECT_TRUE(contains(inputs, t + ".v")) << file << ": terminal " << t;
      EXPECT_TRUE(contains(parameters, t + ".Temperature")) << file << ": terminal " << t;
    }
    ASSERT_TRUE(table["branch"].as_array()) << file;
    for (const auto& b : *table["branch"].as_array()) {
      const auto& branch = *b.as_table();
      for (const char* key : {"across", "through"})
        EXPECT_TRUE(contains(inputs, branch[key].value_or(std::string()))) << file << ": " << key;
      for (const char* key : {"positive", "negative"})
        EXPECT_TRUE(contains(terminals, branch[key].value_or(std::string()))) << file << ": " << key;
    }
    if (const auto* controls = table["controls"].as_array()) {
      for (const auto& c : *controls) EXPECT_TRUE(contains(inputs, c.value_or(std::string()))) << file;
    }
    // Every _0 parameter initialises one declared variable.
    std::vector<std::string> initialised;
    if (const auto* initial = table["initial"].as_table())
      for (const auto& [variable, parameter] : *initial) {
        EXPECT_TRUE(contains(inputs, std::string(variable.str()))) << file << ": " << variable.str();
        initialised.push_back(parameter.value_or(std::string()));
      }
    for (const auto& p : parameters) {
      if (p.ends_with("_0")) {
        EXPECT_TRUE(contains(initialised, p)) << file << " leaves " << p << " unused";
      }
    }
    for (const auto& p : initialised) EXPECT_TRUE(contains(parameters, p)) << file << ": " << p;
  }
}

}  // namespace
