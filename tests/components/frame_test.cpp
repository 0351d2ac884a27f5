// The frame every component shares: the entry point, setup and cleanup, and
// what the engine does when the frame meets a failing engine.
#include "allocation_control.h"
#include "component_fixture.h"

#include <cstring>

namespace {
using namespace capfront::testing;
using capfront::circuit::circuit_error;
using capfront::circuit::component_instance;
namespace network = capfront::network;

const std::vector<std::string> all_components{"Dorvik", "Elsmoor", "Fennick", "Galdry"};

// Turns the outcome of an action into text, so that a test can compare the whole message. An
// action that throws nothing gives "no error", which fails such a comparison readably.
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Entry, MexFunctionWritesOnlyTheThirdPointerField) {
  for (const auto& name : all_components) {
    const std::vector<std::filesystem::path> folders{CAPFRONT_BUILD_PLUGIN_DIR};
    const auto library = capfront::plugin_library::open(name, folders);
    void* entry = library.entry_point();
    void (*mex_function)(void*);
    // The bytes are copied because standard C++ does not guarantee a cast from an object pointer
    // to a function pointer.
    std::memcpy(&mex_function, &entry, sizeof entry);

    unsigned char record[6 * sizeof(void*)];
    // The fill pattern makes a stray write visible. With 8-byte pointers only bytes 16 to 23, the
    // third field, may change.
    std::memset(record, 0x5A, sizeof record);
    mex_function(record);
    for (std::size_t b = 0; b < sizeof record; ++b)
      if (b / sizeof(void*) != 2) {
        ASSERT_EQ(record[b], 0x5A) << name << " wrote byte " << b;
      }
    ne_builder_fcn stored;
    std::memcpy(&stored, record + 2 * sizeof(void*), sizeof stored);
    EXPECT_EQ(stored, component(name).builder()) << name;
  }
}

TEST(Lifecycle, EveryRecordIsFreedExactlyOnce) {
  // The counts below are absolute, so a block left over from an earlier test would falsify them.
  ASSERT_EQ(network::live_blocks(), 0);
  for (const auto& name : all_components) {
    {
      const component_instance first(component(name), {});
      const component_instance second(component(name), {});
      // One record for each of the two living instances; leaving the scope destroys both and has
      // to bring the count back to zero.
      EXPECT_EQ(network::live_blocks(), 2) << name;
      EXPECT_NE(first.record(), second.record());
    }
    EXPECT_EQ(network::live_blocks(), 0) << name;
  }
}

TEST(Lifecycle, UnknownParameterIsAnErrorThatListsTheValidNames) {
  // R is valid and is missing from the complaint, which names X and Y only. The constructor
  // throws, so no destructor of the instance runs and the record has to be released on the way
  // out.
  const auto message = error_of([] { component_instance(component("Galdry"), {{"X", 1}, {"R", 2}, {"Y", 3}}); });
  EXPECT_EQ(message,
            "Galdry has no parameters X, Y; its parameters are: p1.Temperature, p1.GMIN, n1.Temperature, n1.GMIN, R");
  EXPECT_EQ(network::live_blocks(), 0) << "the rejected instance's record was not cleaned up";
}

TEST(Lifecycle, SetupWithoutMemoryWritesNothingAndTheEngineReportsIt) {
  for (const auto& name : all_components) {
    network::recording r;
    auto* group = static_cast<network::group*>(component(name).builder()(network::builder_handle(r)));
    ASSERT_NE(group, nullptr);
    network::parameter_source parameters;
    // The group is built before allocation starts to fail, so that only setup meets the failure.
    // The results are kept in variables and the failure is switched off again before any check
    // runs.
    network::set_allocation_failure(true);
    void* record = group->setup(network::parameter_handle(parameters));
    const auto message = error_of([&] { component_instance(component(name), {{"p1.GMIN", 1}}); });
    network::set_allocation_failure(false);
    EXPECT_EQ(record, nullptr) << name;
    // No name was looked up, which shows that setup returned right after the failed allocation.
    EXPECT_TRUE(parameters.asked.empty()) << name << " went on to look up parameters";
    EXPECT_EQ(message, name + ": the component's parameters could not be allocated");
    EXPECT_EQ(network::live_blocks(), 0);
  }
}

TEST(Lifecycle, BuilderStopsAtTheFirstNullHandle) {
  for (const auto& name : all_components) {
    network::recording complete;
    const auto builder = component(name).builder();
    ASSERT_NE(builder(network::builder_handle(complete)), nullptr);
    ASSERT_GT(complete.handle_operations, 2);
    // The complete run above counts the operations that return a handle; each of them is then made
    // to fail in turn, in a fresh recording.
    for (int n = 1; n <= complete.handle_operations; ++n) {
      network::recording r;
      r.fail_operation = n;
      r.log_calls = true;
      EXPECT_EQ(builder(network::builder_handle(r)), nullptr) << name << " operation " << n;
      ASSERT_FALSE(r.calls.empty());
      // The null result has to be the last logged call: any later call would mean the builder
      // carried on with a missing handle.
      EXPECT_TRUE(r.calls.back().ends_with(" -> null")) << name << " went on after operation " << n << " with "
                                                        << r.calls.back();
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(r.faults.empty()) << r.faults.front();
    }
  }
  // Adding the group is operation 1, getting time is 2 and fetching p1.v is 3. Adding time as an
  // input returns no handle and does not count.
  const auto message = error_of([] { component_instance(component("Galdry"), {}, {.fail_operation = 3, .log_calls = true}); });
  EXPECT_EQ(message,
            "Galdry: the builder stopped declaring its equations and returned no group (last engine call: "
            "ne_builder_get_element_variable(p1.v, 0) -> null)");
  EXPECT_EQ(network::live_blocks(), 0);
}

TEST(Library, ErrorsNameTheFile) {
  const std::vector<std::filesystem::path> fixtures{FIXTURE_DIR};
  EXPECT_EQ(error_of([&] { capfront::circuit::component_library::open("not_a_component", fixtures); }),
            std::string(FIXTURE_DIR) + "/not_a_component.mexa64 is not a component plug-in: it does not link ne_mli");
  EXPECT_NE(error_of([&] { capfront::circuit::component_library::open("Nowhere", fixtures); })
                .find("no plug-in 'Nowhere' found; tried:\n  " + std::string(FIXTURE_DIR) + "/Nowhere.mexa64"),
            std::string::npos);
}

TEST(Instance, WrongNumberOfInputsOrModesIsRefused) {
  const probe p("Fennick", {});
  const std::vector<double> five(5, 0.0);
  const std::vector<std::int32_t> one(1, 0);
  // Fennick takes time and five variables, so five values are one too few. Both calls have to be
  // refused by an error that gives the expected and the given number.
  EXPECT_EQ(error_of([&] { p.instance.evaluate(p.equation(0), 3, five, p.modes); }),
            "Fennick has 6 inputs, given 5");
  EXPECT_EQ(error_of([&] { p.instance.evaluate_group(0, p.inputs, one); }), "Fennick has 2 mode flags, given 1");
}

}  // namespace
