// Each component's declaration file for the circuit engine, read and checked
// against what the component declares; and the files that must be refused.
#include "component_fixture.h"
#include "test_support.h"
#include "declaration.h"

#include <fstream>
#include <unistd.h>

namespace {
using namespace capfront::testing;
using namespace capfront::circuit;
namespace fs = std::filesystem;

// Holds each plug-in's .mexa64 with its .toml beside it; the expected paths and messages below are
// built from it.
const fs::path build_plugins = CAPFRONT_BUILD_PLUGIN_DIR;

// Loads each declaration through its plug-in and compares it with a table written out here, so a
// change to a component's terminals, controls, number of branches or initial values must be made
// in this table too.
TEST(DeclarationFile, EachComponentsFileMatchesItsPlugin) {
  const struct {
    const char* name;
    std::vector<std::string> terminals, controls;
    std::size_t branches;
    // Pairs of variable and the parameter that gives its start value, such as i3 from i3_0,
    // compared in order.
    std::vector<std::pair<std::string, std::string>> initial;
  } cases[] = {
      {"Dorvik", {"p1", "n1", "p2", "n2", "p3", "n3"}, {}, 3, {{"i3", "i3_0"}, {"vc1", "vc1_0"}, {"vc2", "vc2_0"}}},
      {"Elsmoor", {"p1", "n1", "p2", "n2", "p3", "n3"}, {}, 3, {{"i1", "i1_0"}, {"i2", "i2_0"}, {"i3", "i3_0"}}},
      {"Fennick", {"p", "n"}, {"vT"}, 1, {}},
      {"Galdry", {"p1", "n1"}, {}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = load_declaration(component(c.name));
    EXPECT_EQ(d.file, build_plugins / (std::string(c.name) + ".toml"));
    EXPECT_EQ(d.component, c.name);
    EXPECT_EQ(d.terminals, c.terminals);
    EXPECT_EQ(d.controls, c.controls);
    EXPECT_EQ(d.branches.size(), c.branches);
    EXPECT_EQ(d.initial, c.initial);
  }
  // The table only counts branches; this one is followed down to its names, where the terminals
  // are p1 and n1 but the voltage and current are plain v and i.
  const auto galdry = load_declaration(component("Galdry"));
  ASSERT_EQ(galdry.branches.size(), 1u);
  EXPECT_EQ(galdry.branches[0].positive, "p1");
  EXPECT_EQ(galdry.branches[0].negative, "n1");
  EXPECT_EQ(galdry.branches[0].across, "v");
  EXPECT_EQ(galdry.branches[0].through, "i");
}

// Gives each test a folder for faulty declaration files and turns the outcome of reading one into
// a string, so that accepted and refused files can be compared in the same way.
class BadDeclaration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = capfront::test_support::private_temp_folder() / "bad_declaration";
    fs::create_directories(dir_);
  }
  // Also removes the plug-in and declaration copies that a test puts there.
  void TearDown() override { fs::remove_all(dir_); }
  // The message of reading `text` as `name`.toml and checking it against the
  // built plug-in `name`.
  std::string message(const std::string& name, const std::string& text) {
    // The messages quote this path, so the expected texts have to be built from `dir_` as well.
    const fs::path file = dir_ / (name + ".toml");
    std::ofstream(file) << text;
    try {
      const auto declaration = read_declaration(file);
      // The instance comes from the built plug-in with no parameters given; only the declaration
      // is taken from `dir_`. Its group and parameter names are what the file is checked against.
      const component_instance instance(component(name), {});
      check_declaration(declaration, instance.group(), instance.parameter_names(), component(name).path());
    } catch (const declaration_error& e) {
      // Only `declaration_error` becomes a message; another exception leaves the function and
      // fails the test.
      return e.what();
    }
    return "accepted";
  }
  fs::path dir_;
};

const char* fennick_file = R"(component = "Fennick"
terminals = ["p", "n"]
controls = ["vT"]
[[branch]]
positive = "p"
negative = "n"
across = "v"
through = "i"
)";

// Replaces the first occurrence only. A `from` that is not in the text fails the test, so a case
// cannot go on unedited after `fennick_file` changes.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Whole messages are compared, so their wording is part of what is tested. The case with terminal
// 'm' needs two edits: with only the terminal renamed, the branch would still name 'n', which is
// then no terminal, and the plug-in's inputs would not be what refuses it.
TEST_F(BadDeclaration, NamesTheFileAndWhatIsWrong) {
  const std::string file = (dir_ / "Fennick.toml").string();
  const std::string mismatch = file + " does not match the plug-in " + (build_plugins / "Fennick.mexa64").string() + ": ";
  const std::string inputs = "'time', 'vT', 'p.v', 'n.v', 'i', 'v'";
  const struct {
    std::string text, message;
  } cases[] = {
      {fennick_file, "accepted"},
      {edited(fennick_file, "component = \"Fennick\"\n", ""), file + ": key 'component' is missing"},
      {edited(fennick_file, "terminals = [\"p\", \"n\"]\n", ""), file + ": key 'terminals' is missing"},
      {edited(fennick_file, "through = \"i\"\n", ""), file + ": key 'branch[0].through' is missing"},
      {edited(fennick_file, "across = \"v\"", "across = 3"), file + ": key 'branch[0].across' must be a non-empty string"},
      {edited(fennick_file, "terminals", "terminal"), file + ": unknown key 'terminal'"},
      {edited(fennick_file, "through", "thru"), file + ": unknown key 'thru' in branch[0]"},
      {edited(fennick_file, "controls = [\"vT\"]", "controls = \"vT\""), file + ": key 'controls' must be an array of names"},
      {edited(fennick_file, "positive = \"p\"", "positive = \"q\""),
       file + ": key 'branch[0].positive' names 'q', which is not one of the terminals 'p', 'n'"},
      {edited(fennick_file, "[\"p\", \"n\"]", "[\"p\", \"p\"]"), file + ": 'p' appears twice in 'terminals'"},
      {edited(fennick_file, "[[branch]]", "[[branch]"), file + ":4: Error while parsing table header: expected ']', saw '\\n'"},
      // Against what the plug-in declares.
      {edited(fennick_file, "\"Fennick\"", "\"Galdry\""),
       mismatch + "it declares the component 'Galdry', the plug-in is 'Fennick'"},
      {edited(fennick_file, "across = \"v\"", "across = \"vx\""),
       mismatch + "across variable 'vx' is not one of the component's inputs " + inputs},
      {edited(fennick_file, "\"vT\"", "\"vt\""), mismatch + "control 'vt' is not one of the component's inputs " + inputs},
      {edited(edited(fennick_file, "[\"p\", \"n\"]", "[\"p\", \"m\"]"), "negative = \"n\"", "negative = \"m\""),
       mismatch + "terminal voltage 'm.v' is not one of the component's inputs " + inputs},
      {std::string(fennick_file) + "[initial]\ni = \"i_0\"\n",
       mismatch + "initial value 'i_0' is not one of the component's parameters 'p.Temperature', 'p.GMIN', "
                  "'n.Temperature', 'n.GMIN', 'Op_mode', 'R_closed', 'G_open', 'Threshold'"},
      {std::string(fennick_file) + "[initial]\ni = \"G_open\"\n",
       file + ": key 'initial.i' names 'G_open', which is no _0 parameter"},
      {std::string(fennick_file) + "[units]\nv = \"V\"\nvx = \"V\"\n",
       mismatch + "[units] variable 'vx' is not one of the component's inputs " + inputs},
      {std::string(fennick_file) + "[units]\nv = 1\n", file + ": key 'units.v' must be a non-empty string"},
      {std::string(fennick_file) + "[[modes]]\nname = \"closed\"\nflags = [0, 1]\nparameters = { Op_mode = 1 }\n",
       "accepted"},
      {std::string(fennick_file) + "[[modes]]\nname = \"closed\"\nflags = [0, 2]\n",
       file + ": key 'modes[0].flags' must be an array of 0 and 1"},
      {std::string(fennick_file) + "[[modes]]\nflags = [0, 1]\n", file + ": key 'modes[0].name' is missing"},
      {std::string(fennick_file) + "[[modes]]\nname = \"on\"\nwhen = 1\n", file + ": unknown key 'when' in modes[0]"},
      {std::string(fennick_file) + "[[modes]]\nname = \"on\"\nflags = [1]\n",
       mismatch + "[[modes]] 'on' gives 1 mode flags, the component has 2"},
      {std::string(fennick_file) + "[[modes]]\nname = \"on\"\nparameters = { Mode = 1 }\n",
       mismatch + "[[modes]] 'on' asks for 'Mode', which is not one of the component's parameters 'p.Temperature', "
                  "'p.GMIN', 'n.Temperature', 'n.GMIN', 'Op_mode', 'R_closed', 'G_open', 'Threshold'"},
  };
  // The first case is the unedited file: its "accepted" shows that the refusals after it come from
  // the edits.
  for (const auto& c : cases) EXPECT_EQ(message("Fennick", c.text), c.message) << c.text;
}

// Covers both directions: each initial-value parameter of the component needs a variable that
// takes it, and each variable named must be an input of the component.
TEST_F(BadDeclaration, EveryInitialValueSetsAVariable) {
  const std::string dorvik = R"(component = "Dorvik"
terminals = ["p1", "n1", "p2", "n2", "p3", "n3"]
[initial]
i3 = "i3_0"
vc1 = "vc1_0"
)";
  EXPECT_EQ(message("Dorvik", dorvik), (dir_ / "Dorvik.toml").string() + " does not match the plug-in " +
                                           (build_plugins / "Dorvik.mexa64").string() +
                                           ": the component's initial value 'vc2_0' sets no variable in [initial]");
  // The added lines fall into [initial], the last table of the text. With vc2 the three parameters
  // are all set, so the complaint moves on to 'i9', which is no input.
  EXPECT_EQ(message("Dorvik", dorvik + "vc2 = \"vc2_0\"\ni9 = \"i3_0\"\n"),
            (dir_ / "Dorvik.toml").string() + " does not match the plug-in " +
                (build_plugins / "Dorvik.mexa64").string() +
                ": initial-value variable 'i9' is not one of the component's inputs 'time', 'p1.v', 'n1.v', 'n2.v', "
                "'p2.v', 'p3.v', 'n3.v', 'i1', 'i11', 'v1', 'i2', 'i21', 'v2', 'i3', 'v3', 'vc1', 'vc2'");
}

// Galdry's file copied under Fennick's name meets Fennick's declaration.
TEST_F(BadDeclaration, RefusesARenamedPlugin) {
  // The binary is Galdry's while the declaration is Fennick's own, so only the comparison of the
  // two can tell that they do not belong together.
  fs::copy_file(build_plugins / "Galdry.mexa64", dir_ / "Fennick.mexa64");
  fs::copy_file(build_plugins / "Fennick.toml", dir_ / "Fennick.toml");
  // Opened by path, because `component()` would give the built Fennick and not this copy.
  const auto library = component_library::open((dir_ / "Fennick.mexa64").string(), {});
  try {
    load_declaration(library);
    // Reached only when nothing was thrown; without it an accepted plug-in would pass unnoticed.
    ADD_FAILURE() << "a renamed plug-in is accepted";
  } catch (const declaration_error& e) {
    // Control 'vT' is missing from these inputs too, but the terminal is what gets reported.
    EXPECT_EQ(std::string(e.what()), (dir_ / "Fennick.toml").string() + " does not match the plug-in " +
                                         (dir_ / "Fennick.mexa64").string() +
                                         ": terminal voltage 'p.v' is not one of the component's inputs 'time', "
                                         "'p1.v', 'n1.v', 'i', 'v'");
  }
  // The library stays open while its declaration goes, so the second load has to look for the file
  // again.
  fs::remove(dir_ / "Fennick.toml");
  EXPECT_THROW(
      {
        try {
          load_declaration(library);
        } catch (const declaration_error& e) {
          EXPECT_EQ(std::string(e.what()), (dir_ / "Fennick.toml").string() +
                                               ": no such file; a component plug-in has its declaration file beside it");
          // Rethrown after its text is compared, so that EXPECT_THROW sees it; the macro in turn
          // fails when nothing is thrown at all.
          throw;
        }
      },
      declaration_error);
}

}  // namespace
