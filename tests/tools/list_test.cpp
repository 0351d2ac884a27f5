// `sfun list` and `netsim list`: the plug-ins a bare name reaches, each with
// its declaration file's description and its ports or netlist nodes.
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using capfront::test_support::run_tool;
using capfront::test_support::scratch_folder;
using capfront::test_support::write_file;

const std::string sfun = SFUN_PROGRAM;
const std::string netsim = NETSIM_PROGRAM;
const fs::path plugins = capfront::test_support::build_plugin_folders().front();

bool fits_80_columns(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 80) return false;
  return true;
}

// Each tool lists its own family only, with the ports or the node order a
// netlist gives (a control voltage adding two nodes).
TEST(PluginList, EachToolListsItsOwnFamily) {
  const auto components = run_tool(netsim + " list");
  ASSERT_EQ(components.status, 0) << components.err;
  for (const char* shown : {"  Dorvik  component\n", "nodes: p1 n1 p2 n2 p3 n3\n", "  Fennick  component\n",
                            "nodes: p n vT+ vT-\n", "linear resistor R\n", "Built-in devices"})
    EXPECT_NE(components.out.find(shown), std::string::npos) << shown << "\n" << components.out;
  const auto builtins = components.out.substr(components.out.find("Built-in devices"));
  for (const char* letter : {" R", " C", " L", " V", " I"}) EXPECT_NE(builtins.find(letter), std::string::npos) << builtins;
  EXPECT_EQ(builtins.find(" N"), std::string::npos) << builtins;
  EXPECT_EQ(components.out.find("Arbolin"), std::string::npos) << components.out;

  const auto blocks = run_tool(sfun + " list");
  ASSERT_EQ(blocks.status, 0) << blocks.err;
  for (const char* shown : {"  Arbolin  block\n", "trim_code_1", "outputs: front_end_output diffamp_output_amplitude\n",
                            "  Cattrel  block\n", "band-pass filter"})
    EXPECT_NE(blocks.out.find(shown), std::string::npos) << shown << "\n" << blocks.out;
  EXPECT_EQ(blocks.out.find("Dorvik"), std::string::npos) << blocks.out;
  EXPECT_TRUE(fits_80_columns(blocks.out)) << blocks.out;
  EXPECT_TRUE(fits_80_columns(components.out)) << components.out;
}

// The first file of a name on the path is the one listed, as a bare name
// opens it; a declaration file that cannot be read is said so, and the
// listing goes on; a file of another family or no plug-in at all is left out.
TEST(PluginList, FirstOnThePathWinsAndBadDeclarationsAreNamed) {
  const scratch_folder folder;
  fs::copy_file(plugins / "Galdry.mexa64", folder.path / "Galdry.mexa64");
  write_file(folder.path / "Galdry.toml", "component = \"Galdry\"\nterminals = [\n");
  fs::copy_file(plugins / "Arbolin.mexa64", folder.path / "Stray.mexa64");
  write_file(folder.path / "Junk.mexa64", "not a library");
  const auto listed = run_tool(netsim + " list --plugin-path " + folder.path.string());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto galdry = listed.out.find("  Galdry  component\n");
  ASSERT_NE(galdry, std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Galdry  component", galdry + 3), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(declaration file unreadable:", galdry), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  Dorvik  component\n"), std::string::npos) << listed.out;
  for (const char* left_out : {"Stray", "Junk"}) EXPECT_EQ(listed.out.find(left_out), std::string::npos) << listed.out;
}

// inspect names the nodes in the order a netlist element gives them.
TEST(PluginList, InspectShowsTheNetlistNodeOrder) {
  for (const auto& [component, nodes] : {std::pair<std::string, nlohmann::json>{"Elsmoor", {"p1", "n1", "p2", "n2", "p3", "n3"}},
                                         {"Fennick", {"p", "n", "vT+", "vT-"}}}) {
    const auto inspected = run_tool(netsim + " inspect " + component);
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    EXPECT_EQ(nlohmann::json::parse(inspected.out)["terminals"], nodes) << inspected.out;
  }
}

}  // namespace

namespace {

// A component parameter or block element the declaration leaves without its
// docs stops the sheet's tables, naming the file and the parameter; an
// older file without the new keys still serves the tools.
TEST(PluginList, SheetTablesNeedEveryParameterDocumented) {
  const std::string sheet_tables = SHEET_TABLES_PROGRAM;
  const scratch_folder folder;
  fs::copy_file(plugins / "Galdry.mexa64", folder.path / "Galdry.mexa64");
  write_file(folder.path / "Galdry.toml",
             "component = \"Galdry\"\ndescription = \"linear resistor R\"\nterminals = [\"p1\", \"n1\"]\n"
             "[[branch]]\npositive = \"p1\"\nnegative = \"n1\"\nacross = \"v\"\nthrough = \"i\"\n"
             "[parameters]\nR = \"ohm\"\n");
  const auto plugin = (folder.path / "Galdry.mexa64").string();
  const auto refused = run_tool(sheet_tables + " " + plugin);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("Galdry.toml: parameter 'R' needs a description, a default and a range"), std::string::npos)
      << refused.err;
  EXPECT_EQ(run_tool(netsim + " inspect " + plugin + " R=5").status, 0);

  const auto documented = run_tool(sheet_tables + " Galdry");
  ASSERT_EQ(documented.status, 0) << documented.err;
  EXPECT_NE(documented.out.find("| `R` | ohm | 0 | not checked | resistance between p1 and n1 |\n"), std::string::npos)
      << documented.out;
  const auto block = run_tool(sheet_tables + " Cattrel");
  ASSERT_EQ(block.status, 0) << block.err;
  EXPECT_NE(block.out.find("| 1 `bp_filter` | `unused` | - | not checked; may be left out (0) |"), std::string::npos)
      << block.out;
  EXPECT_NE(block.out.find("| output 0 | `filter_output` | V | complex |"), std::string::npos) << block.out;
}

}  // namespace
