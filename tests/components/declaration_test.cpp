// What each component declares to the engine: the exact sequence of engine
// calls its builder makes, and its parameter record filled by name.
#include "component_fixture.h"

namespace {
using namespace capfront::testing;
using capfront::circuit::component_instance;

// An equation's part of the expected call log. The differential entries are input indices with
// time as input 0, so index j stands for variables[j - 1]: Dorvik's 15 is vc1 and its 8 is i11.
struct equation_calls {
  std::vector<int> differential;
  bool parameter_method;
  std::vector<int> slots;
};

// Order matters in every list here: the variables, equations and group methods are turned into a
// call sequence, and a parameter's position is its index in the record.
struct declared {
  std::string component;
  std::vector<std::string> variables;  // element variables, after time
  std::vector<equation_calls> equations;
  std::vector<std::pair<int, int>> group_methods;  // slot, size
  std::vector<std::string> parameters;             // record order
};

// GoogleTest finds this by argument-dependent lookup when it prints a test parameter. Without it,
// a failure would show the raw bytes of the struct.
void PrintTo(const declared& d, std::ostream* os) { *os << d.component; }

// Builds the log in the order a builder has to work: group, time, each variable fetched and then
// added, the equations, the group methods, and setup and cleanup last. The text names group 0 and
// numbers the equations from 0, so it fits only the first builder pass of a recording.
std::vector<std::string> expected_calls(const declared& d) {
  std::vector<std::string> calls{"ne_builder_add_group()", "ne_builder_get_time()",
                                 "ne_eqn_group_add_input(group 0, time)"};
  for (const auto& v : d.variables) {
    calls.push_back("ne_builder_get_element_variable(" + v + ", 0)");
    calls.push_back("ne_eqn_group_add_input(group 0, " + v + ")");
  }
  for (std::size_t e = 0; e < d.equations.size(); ++e) {
    const std::string eq = "equation " + std::to_string(e);
    calls.push_back("ne_eqn_group_add_equation(group 0)");
    // Within an equation the differential inputs come first, then the parameter method, then the
    // slots. The logs are compared as sequences, so the same calls in another order fail.
    for (int j : d.equations[e].differential)
      calls.push_back("ne_eqn_set_differential(" + eq + ", " + std::to_string(j) + ")");
    if (d.equations[e].parameter_method) calls.push_back("ne_eqn_set_param_method(" + eq + ", 0)");
    for (int s : d.equations[e].slots) calls.push_back("ne_eqn_set_method(" + eq + ", " + std::to_string(s) + ")");
  }
  // The size of a group method is expected directly before the method itself. Fennick's {1, 2}
  // gives a size call for slot 1 with size 2, followed by the method call for slot 1.
  for (auto [slot, size] : d.group_methods) {
    calls.push_back("ne_eqn_group_set_method_size(group 0, " + std::to_string(slot) + ", " + std::to_string(size) + ")");
    calls.push_back("ne_eqn_group_set_method(group 0, " + std::to_string(slot) + ")");
  }
  calls.push_back("ne_eqn_group_set_setup_cleanup_fcn(group 0)");
  return calls;
}

// The slots filled by the equations of Dorvik and Elsmoor: 0 holds the coefficients of the
// derivatives, 1 their pattern, 2 the partials and 6 the flag.
const std::vector<int> linear_slots{0, 1, 2, 6};
// The inputs i11, i21 and i3 among Dorvik's 17 inputs, which are time and 16 variables.
const std::vector<int> windings_17{8, 11, 13};

// Each row runs through every test of the Declaration suite, so a new component is covered by
// adding its row.
const declared components[] = {
    {"Dorvik",
     {"p1.v", "n1.v", "n2.v", "p2.v", "p3.v", "n3.v", "i1", "i11", "v1", "i2", "i21", "v2", "i3", "v3", "vc1", "vc2"},
     {{{15}, true, linear_slots},
      {{9}, true, linear_slots},
      {windings_17, true, linear_slots},
      {{16}, true, linear_slots},
      {{12}, true, linear_slots},
      {windings_17, true, linear_slots},
      {windings_17, true, linear_slots}},
     {},
     {"p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "n2.Temperature", "n2.GMIN", "p2.Temperature",
      "p2.GMIN", "p3.Temperature", "p3.GMIN", "n3.Temperature", "n3.GMIN", "L1", "R1", "C1", "C3", "L2", "R2", "C2",
      "C4", "L3", "R3", "k12", "k13", "k23", "i3_0", "vc1_0", "vc2_0"}},
    {"Elsmoor",
     {"p1.v", "n1.v", "p2.v", "n2.v", "p3.v", "n3.v", "i1", "v1", "i2", "v2", "i3", "v3"},
     {{{7, 9, 11}, true, linear_slots}, {{7, 9, 11}, true, linear_slots}, {{7, 9, 11}, true, linear_slots}},
     {},
     {"p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "p2.Temperature", "p2.GMIN", "n2.Temperature",
      "n2.GMIN", "p3.Temperature", "p3.GMIN", "n3.Temperature", "n3.GMIN", "L1", "L2", "L3", "k12", "k13", "k23",
      "i1_0", "i2_0", "i3_0"}},
    {"Fennick",
     {"vT", "p.v", "n.v", "i", "v"},
     {{{}, false, {3, 4, 7, 8}}},
     {{0, 1}, {1, 2}},
     {"p.Temperature", "p.GMIN", "n.Temperature", "n.GMIN", "Op_mode", "R_closed", "G_open", "Threshold"}},
    {"Galdry",
     {"p1.v", "n1.v", "i", "v"},
     {{{}, true, {}}},
     {},
     {"p1.Temperature", "p1.GMIN", "n1.Temperature", "n1.GMIN", "R"}},
};

class Declaration : public ::testing::TestWithParam<declared> {};

TEST_P(Declaration, BuilderMakesExactlyTheseEngineCalls) {
  const auto& d = GetParam();
  const component_instance instance(component(d.component), {}, {.log_calls = true});
  EXPECT_EQ(instance.recording().calls, expected_calls(d));
  EXPECT_TRUE(instance.recording().faults.empty());
  EXPECT_EQ(instance.recording().groups.size(), 1u);
}

TEST_P(Declaration, RecordIsFilledByNameAndMissingNamesReadZero) {
  const auto& d = GetParam();
  // Every parameter but the last gets a distinct value; the last is missing.
  std::map<std::string, double> given;
  // The values 0.25, 1.25, 2.25 and so on are exact in binary and all different, so two swapped
  // names show up as two wrong entries. Writing k + 1 < size instead of k < size - 1 avoids
  // unsigned wraparound for an empty list.
  for (std::size_t k = 0; k + 1 < d.parameters.size(); ++k) given[d.parameters[k]] = 0.25 + static_cast<double>(k);
  const component_instance instance(component(d.component), given);
  // The names have to match before the loop below, because it uses the position in d.parameters as
  // the index into the record.
  ASSERT_EQ(instance.parameter_names(), d.parameters);
  for (std::size_t k = 0; k < d.parameters.size(); ++k)
    EXPECT_EQ(instance.record()[k], k + 1 < d.parameters.size() ? 0.25 + static_cast<double>(k) : 0.0)
        << d.parameters[k];
}

TEST_P(Declaration, NoParametersGivenMakesARecordOfZeros) {
  const auto& d = GetParam();
  const component_instance instance(component(d.component), {});
  // The bits are compared because -0.0 equals 0.0 as a double and would pass an ordinary
  // comparison.
  for (std::size_t k = 0; k < d.parameters.size(); ++k)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(instance.record()[k]), 0u) << d.parameters[k];
}

TEST_P(Declaration, EngineCallLogIsKeptOnlyWhenAskedFor) {
  const component_instance instance(component(GetParam().component), {});
  EXPECT_TRUE(instance.recording().calls.empty());
  // The group is recorded even without the call log, so the structure can be inspected either way.
  EXPECT_EQ(instance.recording().groups.size(), 1u);
}

TEST_P(Declaration, SecondBuilderCallDeclaresTheSameGroupAgain) {
  const auto& d = GetParam();
  capfront::network::recording r;
  r.log_calls = true;
  auto builder = component(d.component).builder();
  ASSERT_EQ(builder(capfront::network::builder_handle(r)), &r.groups[0]);
  ASSERT_EQ(builder(capfront::network::builder_handle(r)), &r.groups[1]);
  const auto first = expected_calls(d);
  // The length is asserted first because the next check indexes the entry at first.size(), the
  // first call of the second pass. That call adds the group and carries no number in its text, so
  // both passes log it identically.
  ASSERT_EQ(r.calls.size(), 2 * first.size());
  // The second pass differs only in its group and equation numbers.
  EXPECT_EQ(r.calls.front(), r.calls[first.size()]);
  EXPECT_EQ(r.groups[1].inputs.size(), r.groups[0].inputs.size());
  EXPECT_EQ(r.groups[1].equations.size(), r.groups[0].equations.size());
  EXPECT_EQ(r.groups[1].setup, r.groups[0].setup);
}

// The component name becomes the suffix of the test name, so it has to be unique in the table and
// made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Components, Declaration, ::testing::ValuesIn(components),
                         [](const auto& info) { return info.param.component; });

}  // namespace
