// The block plug-ins run through the block host, as a user runs them.
#include "block_instance.h"
#include "example_parameters.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace capfront::test;
using capfront::blocks::block_error;
using capfront::blocks::block_instance;
using capfront::blocks::block_plugin;
using capfront::blocks::make_double_row;
using capfront::blocks::make_string;
using capfront::blocks::mx_ptr;
using cd = std::complex<double>;

const std::vector<fs::path> build_plugins{CAPFRONT_BUILD_PLUGIN_DIR};

std::shared_ptr<const block_plugin> plugin(const std::string& name) { return block_plugin::open(name, build_plugins); }

// Turns each inner vector into one row parameter, in order, so a scalar parameter such as the
// sample time is written as {0.001}.
std::vector<mx_ptr> parameters(std::vector<std::vector<double>> vectors) {
  std::vector<mx_ptr> p;
  for (const auto& v : vectors) p.push_back(make_double_row(v));
  return p;
}

// Copies a fixed-size example into a vector, so that a test can change an element or shorten it
// before it becomes a parameter.
template <size_t N>
std::vector<double> vec(const std::array<double, N>& a) {
  return {a.begin(), a.end()};
}

std::unique_ptr<block_instance> arbolin(std::vector<double> transformer = vec(arbolin_transformer)) {
  return std::make_unique<block_instance>(plugin("Arbolin"),
                                          parameters({transformer, vec(tias), vec(diffamp), {0.001}}));
}

std::unique_ptr<block_instance> brevane(std::vector<double> transformer = vec(brevane_transformer)) {
  return std::make_unique<block_instance>(plugin("Brevane"),
                                          parameters({transformer, vec(tias), vec(diffamp), {0.001}}));
}

// Fills the ports from 0 upwards; ports beyond the end of the list keep what they held.
void set_inputs(block_instance& b, std::vector<cd> values) {
  for (size_t k = 0; k < values.size(); ++k) b.set_input(int(k), values[k]);
}

// One hit with the standard drive. The mode goes to port 3 and the two trim codes to ports 4 and
// 5; the codes default to 3 and 5, which the divider test below relies on.
void arbolin_hit(block_instance& b, double mode, double t1 = 3, double t2 = 5, double t = 0.0) {
  set_inputs(b, {1.0, 1.1e-12, 1.0e-12, mode, t1, t2, 1e-3});
  b.run_outputs(t);
}

// The same drive as for Arbolin without the trim codes, so the last value moves from port 6 to
// port 4.
void brevane_hit(block_instance& b, double mode) {
  set_inputs(b, {1.0, 1.1e-12, 1.0e-12, mode, 1e-3});
  b.run_outputs(0.0);
}

using capfront::test_support::same_bits;
// The using-declaration above must stay: without the version for doubles in scope, the calls here
// would convert each double to a complex number and recurse without end.
bool same_bits(cd a, cd b) { return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag()); }

TEST(FrontEndBlocks, WorkedExampleThroughBothPlugins) {
  auto a = arbolin();
  auto b = brevane();
  // The two instances are kept across the modes, so a result that depended on the previous mode
  // would show up here.
  for (const auto& e : front_end_modes) {
    SCOPED_TRACE(e.mode);
    arbolin_hit(*a, e.mode);
    brevane_hit(*b, e.mode);
    for (block_instance* block : {a.get(), b.get()}) {
      EXPECT_TRUE(block->output_is_complex(0));
      EXPECT_FALSE(block->output_is_complex(1));
      // The tolerance is relative to the expected value, at 5e-10 of its size, because the outputs
      // may differ widely in scale.
      EXPECT_NEAR(block->output(0).real(), e.y_re, 5e-10 * std::fabs(e.y_re)) << block->name();
      EXPECT_NEAR(block->output(0).imag(), e.y_im, 5e-10 * std::fabs(e.y_im)) << block->name();
      EXPECT_NEAR(block->output(1).real(), e.amplitude, 5e-10 * e.amplitude) << block->name();
      EXPECT_TRUE(block->take_messages().empty());
    }
  }
}

// Fixed dividers equal to base plus steps give the trimmed block's outputs
// to the last bit.
TEST(FrontEndBlocks, FixedDividersMatchTheTrim) {
  const auto& t = arbolin_transformer;
  // Element 7 is the trim step, and 3 and 5 are the codes arbolin_hit sends by default. Each fixed
  // divider is base + step * code, calculated in that order so that rounding agrees. Brevane's
  // vector has no step, so Arbolin's element 8 moves to index 7.
  auto fixed = brevane({t[0], t[1], t[2], t[3], t[4], t[5] + t[7] * 3.0, t[6] + t[7] * 5.0, t[8]});
  auto trimmed = arbolin();
  for (double mode : {0.0, 1.0}) {
    arbolin_hit(*trimmed, mode);
    brevane_hit(*fixed, mode);
    EXPECT_TRUE(same_bits(trimmed->output(0), fixed->output(0))) << mode;
    EXPECT_TRUE(same_bits(trimmed->output(1), fixed->output(1))) << mode;
  }
}

TEST(FrontEndBlocks, TrimCodesTruncateAndDropTheirSign) {
  auto b = arbolin();
  arbolin_hit(*b, 0, 3, 5);
  const cd reference = b->output(0);
  // -3.7 becomes 3 and 5.9 becomes 5, the codes of the reference hit, so the outputs must agree to
  // the bit.
  arbolin_hit(*b, 0, -3.7, 5.9);
  EXPECT_TRUE(same_bits(b->output(0), reference));
  // With no step capacitance the codes do not matter.
  auto t = vec(arbolin_transformer);
  t[7] = 0.0;
  auto untrimmed = arbolin(t);
  arbolin_hit(*untrimmed, 1, 0, 0);
  const cd base = untrimmed->output(0);
  // NaN times a step of 0 would still be NaN, so equal bits show that the code does not reach the
  // result at all.
  arbolin_hit(*untrimmed, 1, 1e6, std::nan(""));
  EXPECT_TRUE(same_bits(untrimmed->output(0), base));
}

// Brevane reads the first eight elements by its own layout and ignores a ninth. Given Arbolin's
// vector, it therefore takes the trim step at index 7 for its own eighth element, exactly as it
// does when given those eight alone.
TEST(FrontEndBlocks, NineElementVectorIsReadWithTheFixedLayout) {
  auto nine = brevane(vec(arbolin_transformer));
  auto eight = brevane({arbolin_transformer.begin(), arbolin_transformer.begin() + 8});
  brevane_hit(*nine, 0);
  brevane_hit(*eight, 0);
  EXPECT_TRUE(same_bits(nine->output(0), eight->output(0)));
}

TEST(FrontEndBlocks, InvalidModeKeepsAmplitudeAndReportsAtEveryHit) {
  auto b = arbolin();
  // A valid hit comes first so that there is an amplitude for the invalid hits to keep.
  arbolin_hit(*b, 1, 3, 5, 0.0);
  const cd amplitude = b->output(1);
  for (double mode : {2.0, -1.0, std::nan("")}) {
    arbolin_hit(*b, mode, 3, 5, 0.25);
    // Output 0 is cleared on an invalid mode while output 1 holds its last valid value.
    EXPECT_EQ(b->output(0), cd(0.0, 0.0)) << mode;
    EXPECT_TRUE(same_bits(b->output(1), amplitude)) << mode;
    const auto messages = b->take_messages();
    // One message per hit also shows that take_messages empties the queue, since the earlier ones
    // would otherwise pile up.
    ASSERT_EQ(messages.size(), 1u) << mode;
    EXPECT_EQ(messages[0].text, "HR/WR Mode Error!");
    EXPECT_EQ(messages[0].block, "Arbolin");
    EXPECT_EQ(messages[0].time, 0.25);
  }
}

TEST(FrontEndBlocks, ParameterChangeTakesEffectAtTheNextHit) {
  auto b = arbolin();
  arbolin_hit(*b, 0);
  const cd before = b->output(0);
  auto amp = vec(diffamp);
  amp[2] *= 2.0;  // twice the feedback resistance: twice the mode-0 gain
  b->set_parameters(parameters({vec(arbolin_transformer), vec(tias), amp, {0.001}}));
  EXPECT_TRUE(same_bits(b->output(0), before));  // nothing recomputed until the hit
  arbolin_hit(*b, 0);
  EXPECT_NEAR(b->output(0).real(), 2.0 * before.real(), 1e-12);
}

TEST(FrontEndBlocks, RejectedChangeKeepsTheOldValues) {
  auto b = arbolin();
  arbolin_hit(*b, 0);
  const cd before = b->output(0);
  std::vector<mx_ptr> bad;
  bad.push_back(make_double_row(vec(arbolin_transformer)));
  // A char array stands where the TIAs belong, while the other three parameters are valid.
  bad.push_back(make_string("TIAs"));
  bad.push_back(make_double_row(vec(diffamp)));
  bad.push_back(make_double_row(std::vector<double>{0.001}));
  try {
    b->set_parameters(std::move(bad));
    FAIL() << "a char parameter was accepted";
  } catch (const block_error& e) {
    EXPECT_STREQ(e.what(), "2nd parameter to S-function must be real \"TIAs\"");
  }
  // The hit recomputes the outputs, so equal bits prove that the old parameters are still in use,
  // not just that the old outputs were left alone.
  arbolin_hit(*b, 0);
  EXPECT_TRUE(same_bits(b->output(0), before));
  // One parameter instead of four is reported with an error type of its own.
  EXPECT_THROW(b->set_parameters(parameters({{1.0}})), capfront::blocks::parameter_count_error);
}

TEST(FrontEndBlocks, ComplexSignalOnARealPortContributesItsRealPart) {
  auto b = arbolin();
  arbolin_hit(*b, 0);
  const cd real_drive = b->output(0);
  // Apart from the imaginary parts 7 and 3, these are the values of the default hit in mode 0, so
  // the output must match it to the bit.
  set_inputs(*b, {cd(1.0, 7.0), cd(1.1e-12, 3.0), 1.0e-12, 0.0, 3.0, 5.0, 1e-3});
  b->run_outputs(0.0);
  EXPECT_TRUE(same_bits(b->output(0), real_drive));
}

TEST(BandPassBlock, WorkedExampleAndRealDrive) {
  block_instance b(plugin("Cattrel"), parameters({vec(bp_filter), {0.5}}));
  EXPECT_EQ(b.sample_time(), 0.5);
  EXPECT_EQ(b.offset_time(), 0.0);
  b.set_input(0, cd(0.0, 1.0));
  b.set_input(1, 2.0);
  b.run_outputs(0.0);
  EXPECT_NEAR(b.output(0).real(), -0.448661001190, 1e-11);
  EXPECT_NEAR(b.output(0).imag(), 0.158273554159, 1e-11);
  EXPECT_NEAR(b.output(1).real(), -0.951519231408, 1e-11);
  // A real signal on the complex port is read with imaginary part 0.
  b.set_input(0, 1.0);
  b.set_input(1, 1.0);
  b.run_outputs(0.5);
  // The first drive was j and this one is 1, so output 0 is the earlier result divided by j. It
  // did not change with input 1, which went from 2 to 1.
  EXPECT_NEAR(b.output(0).real(), 0.158273554159, 1e-11);
  EXPECT_NEAR(b.output(0).imag(), 0.448661001190, 1e-11);
  // Output 1 follows input 1 in proportion: halving it from 2 to 1 halves -0.9515 to -0.4758.
  EXPECT_NEAR(b.output(1).real(), -0.475759615704, 1e-11);
}

// Returns the text of whatever error stops the loading or the construction. A non-null params
// selects the three vectors built here, one fewer than Arbolin needs; the vector it points to is
// not read. With null the block gets no parameters.
std::string load_error(const std::string& name_or_path, const std::vector<mx_ptr>* params = nullptr) {
  try {
    auto p = block_plugin::open(name_or_path, build_plugins);
    std::vector<mx_ptr> none;
    block_instance b(p, params ? parameters({vec(arbolin_transformer), vec(tias), vec(diffamp)}) : std::move(none));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(BlockHost, LoadErrorsNameTheFileAndTheFault) {
  EXPECT_NE(load_error("Nonexistent").find("no block plug-in 'Nonexistent' found"), std::string::npos);
  const std::string not_block = std::string(FIXTURE_DIR) + "/not_a_block.mexa64";
  EXPECT_EQ(load_error(not_block), "'" + not_block + "' is not a block plug-in: it does not link the MEX library "
                                               "(circuit components run in netsim)");

  // A real plug-in is copied under another file name, in a private folder so that the build's own
  // copy is left alone. The name check answers before the parameter count does, as no parameters
  // are passed here.
  const fs::path renamed = capfront::test_support::private_temp_folder() / "Renamed.mexa64";
  fs::copy_file(fs::path(CAPFRONT_BUILD_PLUGIN_DIR) / "Arbolin.mexa64", renamed, fs::copy_options::overwrite_existing);
  EXPECT_EQ(load_error(renamed.string()),
            renamed.string() +
                ": S-function 'Arbolin' was loaded from a file named 'Renamed'; its file must be named 'Arbolin'");
  fs::remove(renamed);

  std::vector<mx_ptr> three;
  EXPECT_EQ(load_error("Arbolin", &three), "Arbolin expects 4 parameters, 3 given");
}

}  // namespace

namespace {

// The plug-in itself can tell the count, before any instance or parameter exists.
TEST(BlockHost, DeclaredParameterCountIsAQuery) {
  EXPECT_EQ(plugin("Arbolin")->parameter_count(), 4);
  EXPECT_EQ(plugin("Cattrel")->parameter_count(), 2);
  EXPECT_EQ(arbolin()->parameter_count(), 4);
}

// A host resolves inherited complexity from the drivers: an output declared
// inherited turns complex when an input is driven complex; the value the
// block writes there is the real part, its imaginary part stays 0.
TEST(BlockHost, InheritedComplexityFollowsTheDrivers) {
  // An instance built directly, with no word about its drivers, treats its inputs as real.
  auto real_driven = arbolin();
  arbolin_hit(*real_driven, 0);
  EXPECT_FALSE(real_driven->input_is_complex(0));

  // Declaring and completing are separate steps: the host first sees the ports, then says which
  // inputs are driven complex. Running before complete throws, and so does completing twice.
  auto declared = block_instance::declare(plugin("Arbolin"),
                                          parameters({vec(arbolin_transformer), vec(tias), vec(diffamp), {0.001}}),
                                          "front_end");
  EXPECT_THROW(declared->run_outputs(0.0), block_error);
  // One flag for each of the seven inputs; a single complex driver is enough to turn the inherited
  // output complex.
  const bool driven[7] = {true, false, false, false, false, false, false};
  declared->complete(driven);
  EXPECT_THROW(declared->complete(driven), block_error);
  EXPECT_TRUE(declared->input_is_complex(0));
  EXPECT_FALSE(declared->input_is_complex(1));
  EXPECT_TRUE(declared->output_is_complex(0));
  EXPECT_TRUE(declared->output_is_complex(1));
  // The drive itself is real, so the complex declaration must not change a bit of either output.
  arbolin_hit(*declared, 0);
  EXPECT_TRUE(same_bits(declared->output(0), real_driven->output(0)));
  EXPECT_TRUE(same_bits(declared->output(1), real_driven->output(1)));
  EXPECT_EQ(declared->output(1).imag(), 0.0);

  // The band-pass block leaves output 1 at the host's default: real.
  auto filter = block_instance::declare(plugin("Cattrel"), parameters({vec(bp_filter), {0.5}}));
  const bool phasor[2] = {true, false};
  filter->complete(phasor);
  EXPECT_TRUE(filter->input_is_complex(0));
  EXPECT_FALSE(filter->output_is_complex(1));
}

TEST(BlockHost, PortsAreElementsOfOneLayout) {
  auto b = arbolin();
  ASSERT_EQ(b->input_width(6), 1);
  ASSERT_EQ(b->output_width(0), 1);
  EXPECT_EQ(b->input_signal(6).size(), 1u);
  EXPECT_EQ(b->output_signal(1).size(), 1u);
  // The block reads element 0 of each port through its pointer: what the
  // host writes into the span is what the block computes with.
  auto reference = arbolin();
  arbolin_hit(*reference, 0);
  // Copies the seven inputs through the spans without calling set_input, so the result depends on
  // the block reading the same storage.
  for (int k = 0; k < 7; ++k) b->input_signal(k)[0] = reference->input_signal(k)[0];
  b->run_outputs(0.0);
  EXPECT_TRUE(same_bits(b->output_signal(0)[0], reference->output(0)));
  // Each port here holds a single element and the outputs are numbered 0 and 1, so element 1 of
  // input 0 and output 2 are both out of range.
  EXPECT_THROW(b->set_input(0, 1, 1.0), block_error);
  EXPECT_THROW(b->output(2), block_error);
}

// Builds a Cattrel instance without running it, so an error returned here comes from
// initialisation. A given instance name is quoted in front of the block name in the message.
std::string cattrel_error(double sample_time, const std::string& instance = "") {
  try {
    block_instance b(plugin("Cattrel"), parameters({vec(bp_filter), {sample_time}}), instance);
  } catch (const block_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(BlockHost, SampleTimesTheClockCannotRunAreRefusedAtInitialisation) {
  EXPECT_EQ(cattrel_error(INFINITY), "Cattrel: sample time inf (offset 0): the period must be a finite number above 0");
  EXPECT_EQ(cattrel_error(NAN, "filter"),
            "'filter' (Cattrel): sample time nan (offset 0): the period must be a finite number above 0");
  // The period is finite, but 2^53 is about 9e15, and that many periods of 1e300 exceed the
  // largest double of about 1.8e308.
  EXPECT_EQ(cattrel_error(1e300), "Cattrel: sample time 1e+300 (offset 0): its hits reach infinity before hit 2^53, "
                                  "the last the clock counts");
  EXPECT_EQ(cattrel_error(-2.0), "Cattrel: sample time -2 (offset 0): a sample time is -1 (inherited), 0 "
                                 "(continuous) or a period above 0");
  // -1 and 0 have meanings of their own, inherited and continuous, so they pass although they are
  // not periods.
  EXPECT_EQ(cattrel_error(-1.0), "no error");
  EXPECT_EQ(cattrel_error(0.0), "no error");
}

// The sample time is not tunable during a run: a change of it is refused
// with everything else in the same change, and the old values stay.
TEST(BlockHost, SampleTimeChangeIsRefusedAndNothingChanges) {
  auto b = arbolin();
  arbolin_hit(*b, 0);
  const cd before = b->output(0);
  auto amp = vec(diffamp);
  amp[2] *= 2.0;
  try {
    // The change carries a doubled DiffAmp element and a sample time of 0.002 instead of 0.001.
    // The new sample time alone causes the refusal, so this shows whether the valid part slips
    // through.
    b->set_parameters(parameters({vec(arbolin_transformer), vec(tias), amp, {0.002}}));
    FAIL() << "a new sample time was accepted";
  } catch (const block_error& e) {
    EXPECT_STREQ(e.what(), "Arbolin: parameter 4 sets the sample time, which cannot change during a run");
  }
  EXPECT_EQ(b->sample_time(), 0.001);
  // If the doubled element had been taken over, the mode-0 output would now be about twice as
  // large.
  arbolin_hit(*b, 0);
  EXPECT_TRUE(same_bits(b->output(0), before));
}

}  // namespace
