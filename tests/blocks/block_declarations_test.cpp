// What the block plug-ins declare and how their parameter check answers,
// seen on a bare SimStruct.
#include "example_parameters.h"
#include "raw_block.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace capfront::test;
using capfront::blocks::make_double_row;
using capfront::blocks::make_numeric;
using capfront::blocks::make_string;
using capfront::blocks::mx_ptr;

template <size_t N>
mx_ptr row(const std::array<double, N>& values) {
  return make_double_row(values);
}
mx_ptr scalar(double v) { return make_double_row(std::vector<double>{v}); }

// The order is the one the blocks read: transformer, TIAs, DiffAmp, and the sample time last.
// Tests use this list for Brevane too, which asks for at least 8 transformer elements and gets 9
// here.
std::vector<mx_ptr> arbolin_parameters() {
  std::vector<mx_ptr> p;
  p.push_back(row(arbolin_transformer));
  p.push_back(row(tias));
  p.push_back(row(diffamp));
  p.push_back(scalar(0.001));
  return p;
}

std::vector<mx_ptr> cattrel_parameters(double sample_time) {
  std::vector<mx_ptr> p;
  p.push_back(row(bp_filter));
  p.push_back(scalar(sample_time));
  return p;
}

// Runs the block's size declaration, which includes its parameter check, and returns the error
// text the block left in the SimStruct. Null means the block raised no error.
const char* initialise(raw_block& b) {
  b.S.methods.initializeSizes(&b.S);
  return b.S.errorStatus;
}

TEST(BlockDeclarations, EveryBlockDeclaresItsPortsAndOptions) {
  struct {
    const char* name;
    int params, inputs;
    int output1_complexity;
  } blocks[] = {{"Arbolin", 4, 7, COMPLEX_INHERITED}, {"Brevane", 4, 5, COMPLEX_INHERITED}, {"Cattrel", 2, 2, 0}};
  for (const auto& expected : blocks) {
    SCOPED_TRACE(expected.name);
    raw_block b(expected.name);
    std::vector<mx_ptr> p;
    // Fourteen elements meet the longest minimum among the blocks, that of Cattrel's filter
    // vector, so the same filler passes the length check at every position.
    for (int i = 0; i < expected.params; ++i) p.push_back(make_double_row(std::vector<double>(14, 1.0)));
    b.set_parameters(std::move(p));
    ASSERT_EQ(initialise(b), nullptr);
    EXPECT_EQ(b.S.numSFcnParams, expected.params);
    // The port count is asserted before the loop so that the loop sees exactly the ports the block
    // declared.
    ASSERT_EQ(b.S.numInputPorts, expected.inputs);
    for (const auto& port : b.in) {
      EXPECT_EQ(port.dataType, DYNAMICALLY_TYPED);
      EXPECT_EQ(port.width, 1);
      EXPECT_EQ(port.frameData, FRAME_NO);
      EXPECT_EQ(port.complexSignal, COMPLEX_INHERITED);
      EXPECT_EQ(port.directFeedThrough, 1);
      EXPECT_EQ(port.requiredContiguous, 0);
    }
    ASSERT_EQ(b.S.numOutputPorts, 2);
    for (const auto& port : b.out) {
      EXPECT_EQ(port.dataType, DYNAMICALLY_TYPED);
      EXPECT_EQ(port.width, 1);
      EXPECT_EQ(port.numDimensions, 1);
      EXPECT_EQ(port.frameData, FRAME_NO);
    }
    EXPECT_EQ(b.out[0].complexSignal, COMPLEX_YES);
    EXPECT_EQ(b.out[1].complexSignal, expected.output1_complexity);  // 0: left at the host's default
    EXPECT_EQ(b.S.numSampleTimes, 1);
    // The whole options word is compared, so an option added to or dropped from a block shows up
    // here.
    EXPECT_EQ(b.S.options, 0x23080002u);
    EXPECT_EQ(b.S.sizeFlags.simStateCompliance, 1u);
    // With no negative count among them, a sum of zero means that each is zero: the blocks ask the
    // host for no states, work vectors, modes or zero crossings.
    EXPECT_EQ(b.S.numContStates + b.S.numDiscStates + b.S.numRWork + b.S.numIWork + b.S.numPWork + b.S.numModes +
                  b.S.numNonsampledZCs,
              0);
    EXPECT_NE(b.S.methods.checkParameters, nullptr);
  }
}

TEST(BlockDeclarations, SampleTimeComesFromTheLastParameter) {
  raw_block b("Cattrel");
  b.set_parameters(cattrel_parameters(0.5));
  ASSERT_EQ(initialise(b), nullptr);
  // The offset is filled with 99 beforehand, so reading 0 afterwards proves that the method wrote
  // it.
  b.S.offsetTimes[0] = 99.0;
  b.S.methods.initializeSampleTimes(&b.S);
  EXPECT_EQ(b.S.sampleTimes[0], 0.5);
  EXPECT_EQ(b.S.offsetTimes[0], 0.0);
  EXPECT_EQ(b.S.sizeFlags.modelRefTsInhRule, 1u);
  EXPECT_EQ(b.S.errorStatus, nullptr);
}

// A wrong count raises no error inside the block. It still records that it expects 4 parameters
// but declares no ports, sample times or options, so a host has to compare the counts itself
// before going on.
TEST(BlockDeclarations, WrongParameterCountDeclaresNothing) {
  for (size_t count : {3u, 5u}) {
    raw_block b("Arbolin");
    auto p = arbolin_parameters();
    if (count == 3) p.pop_back();
    if (count == 5) p.push_back(scalar(1.0));
    b.set_parameters(std::move(p));
    EXPECT_EQ(initialise(b), nullptr);
    EXPECT_EQ(b.S.numSFcnParams, 4);
    EXPECT_EQ(b.S.numInputPorts, 0);
    EXPECT_EQ(b.S.numOutputPorts, 0);
    EXPECT_EQ(b.S.numSampleTimes, 0);
    EXPECT_EQ(b.S.options, 0u);
  }
}

// Makes a parameter of the wanted class with 14 elements, which is also the length of the text
// "fourteen chars". That is long enough for every length check, so the class is the one thing that
// can be refused. Char, cell and struct arrays cannot be filled from doubles and get their own
// constructors.
mx_ptr of_class(mxClassID cls) {
  const mwSize dims[2] = {1, 14};
  if (cls == mxCHAR_CLASS) return make_string("fourteen chars");
  if (cls == mxCELL_CLASS) return mx_ptr(mxCreateCellArray(2, dims));
  if (cls == mxSTRUCT_CLASS) return mx_ptr(mxCreateStructArray(2, dims, 0, nullptr));
  return make_numeric(cls, dims, std::vector<double>(14, 1.0));
}

TEST(ParameterCheck, FirstParameterOfAnotherClassIsReportedAlone) {
  for (mxClassID cls : {mxLOGICAL_CLASS, mxCHAR_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT8_CLASS, mxINT16_CLASS,
                        mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS, mxUINT64_CLASS, mxCELL_CLASS,
                        mxSTRUCT_CLASS}) {
    raw_block b("Arbolin");
    auto p = arbolin_parameters();
    // The first and third parameters are both wrong, yet the message must name the first alone:
    // the check stops at the first failure.
    p[0] = of_class(cls);
    p[2] = of_class(cls);
    b.set_parameters(std::move(p));
    // The list p has been moved into the block, so the class name is read from the block's own
    // parameters.
    ASSERT_NE(initialise(b), nullptr) << mxGetClassName(b.params[0].get());
    EXPECT_STREQ(b.S.errorStatus, "1st parameter to S-function must be real \"Transformer\"");
    // A refused parameter also stops the declaration, so no port exists after the error.
    EXPECT_EQ(b.S.numInputPorts, 0);
    EXPECT_EQ(b.S.numOutputPorts, 0);
  }
}

TEST(ParameterCheck, MessagesInOrderForEachBlock) {
  struct {
    const char* block;
    size_t position;
    const char* message;
  } cases[] = {
      {"Arbolin", 0, "1st parameter to S-function must be real \"Transformer\""},
      {"Arbolin", 1, "2nd parameter to S-function must be real \"TIAs\""},
      {"Arbolin", 2, "3rd parameter to S-function must be real \"DiffAmp\""},
      {"Arbolin", 3, "4th parameter to S-function must be real \"sample time\""},
      {"Brevane", 1, "2nd parameter to S-function must be real \"TIAs\""},
      {"Brevane", 3, "4th parameter to S-function must be real \"sample time\""},
      {"Cattrel", 0, "1st parameter to S-function must be real \"BP Filter\""},
      {"Cattrel", 1, "2nd parameter to S-function must be real \"sample time\""},
  };
  for (const auto& c : cases) {
    raw_block b(c.block);
    // Arbolin and Brevane take the same four parameters in the same order, so one list serves
    // both; Cattrel takes two.
    auto p = std::string(c.block) == "Cattrel" ? cattrel_parameters(0.1) : arbolin_parameters();
    // Positions count from 0 here, while the messages count from 1st.
    p[c.position] = of_class(mxINT32_CLASS);
    b.set_parameters(std::move(p));
    initialise(b);
    EXPECT_STREQ(b.S.errorStatus, c.message) << c.block;
  }
}

// A class failure anywhere is reported before any vector that is too short.
TEST(ParameterCheck, ShortVectorsAreRejectedAfterTheClassCheck) {
  struct {
    const char* block;
    size_t position, length;
    const char* message;
  } cases[] = {
      {"Arbolin", 0, 8, "1st parameter to S-function must have at least 9 elements \"Transformer\""},
      {"Brevane", 0, 7, "1st parameter to S-function must have at least 8 elements \"Transformer\""},
      {"Arbolin", 1, 5, "2nd parameter to S-function must have at least 6 elements \"TIAs\""},
      {"Brevane", 2, 4, "3rd parameter to S-function must have at least 5 elements \"DiffAmp\""},
      {"Arbolin", 3, 0, "4th parameter to S-function must have at least 1 element \"sample time\""},
      {"Cattrel", 0, 13, "1st parameter to S-function must have at least 14 elements \"BP Filter\""},
      {"Cattrel", 1, 0, "2nd parameter to S-function must have at least 1 element \"sample time\""},
  };
  // Each length in the table is one below the minimum named in its message, so a limit that is off
  // by one fails the test.
  for (const auto& c : cases) {
    const bool cattrel = std::string(c.block) == "Cattrel";
    raw_block b(c.block);
    auto p = cattrel ? cattrel_parameters(0.1) : arbolin_parameters();
    p[c.position] = make_double_row(std::vector<double>(c.length, 1.0));
    b.set_parameters(std::move(p));
    initialise(b);
    EXPECT_STREQ(b.S.errorStatus, c.message) << c.block << " parameter " << c.position + 1;

    // A second block gets the same short vector and a logical sample time as well. The class error
    // must win although the sample time comes last in the list. Where the short vector is itself
    // the last parameter, the logical one replaces it and just the class fault remains.
    raw_block both(c.block);
    p = cattrel ? cattrel_parameters(0.1) : arbolin_parameters();
    p[c.position] = make_double_row(std::vector<double>(c.length, 1.0));
    p.back() = of_class(mxLOGICAL_CLASS);
    both.set_parameters(std::move(p));
    initialise(both);
    EXPECT_STREQ(both.S.errorStatus, cattrel ? "2nd parameter to S-function must be real \"sample time\""
                                             : "4th parameter to S-function must be real \"sample time\"");
  }
}

TEST(ParameterCheck, ComplexAndMatrixDoublesPass) {
  raw_block b("Arbolin");
  auto p = arbolin_parameters();
  // The length check counts elements and ignores shape: 3 x 3 gives the 9 that the transformer
  // needs, and 6 x 1 the 6 that the TIAs need. The imaginary part does not make a double array
  // fail the class check either.
  const mwSize square[2] = {3, 3};
  p[0] = make_numeric(mxDOUBLE_CLASS, square, arbolin_transformer, std::vector<double>(9, 0.5));
  const mwSize column[2] = {6, 1};
  p[1] = make_numeric(mxDOUBLE_CLASS, column, tias);
  b.set_parameters(std::move(p));
  EXPECT_EQ(initialise(b), nullptr);
  EXPECT_EQ(b.S.numInputPorts, 7);
}

TEST(BlockLifecycle, TerminateLeavesTheSimStructAsItWas) {
  for (const char* name : {"Arbolin", "Brevane", "Cattrel"}) {
    raw_block b(name);
    b.set_parameters(std::string(name) == "Cattrel" ? cattrel_parameters(0.5) : arbolin_parameters());
    ASSERT_EQ(initialise(b), nullptr);
    b.S.methods.initializeSampleTimes(&b.S);
    SimStruct before;
    // The record is copied byte for byte, padding included, so the later memcmp compares like with
    // like.
    std::memcpy(&before, &b.S, sizeof before);
    // The input ports are stored outside the SimStruct itself, so the copy above does not cover
    // them.
    const auto in_before = b.in;
    b.S.methods.terminate(&b.S);
    EXPECT_EQ(std::memcmp(&before, &b.S, sizeof before), 0) << name;
    EXPECT_EQ(std::memcmp(in_before.data(), b.in.data(), b.in.size() * sizeof(ssInputPort)), 0) << name;
  }
}

TEST(BlockLifecycle, WrapperRefusesAFileNamedOtherwise) {
  // The second argument is the file name the block is told it was loaded under. On a mismatch the
  // wrapper sets the error and installs no methods, which the null outputs pointer shows.
  raw_block b("Arbolin", "Renamed");
  EXPECT_STREQ(b.S.errorStatus,
               "S-function 'Arbolin' was loaded from a file named 'Renamed'; its file must be named 'Arbolin'");
  EXPECT_EQ(b.S.methods.outputs, nullptr);
  // The names must match exactly: one trailing space is enough for a refusal.
  raw_block spaced("Cattrel", "Cattrel ");
  EXPECT_STREQ(spaced.S.errorStatus,
               "S-function 'Cattrel' was loaded from a file named 'Cattrel '; its file must be named 'Cattrel'");
  raw_block ok("Arbolin");
  EXPECT_EQ(ok.S.errorStatus, nullptr);
  EXPECT_NE(ok.S.methods.outputs, nullptr);
}

// A record of another layout is refused before anything past its head is
// touched: the wrapper installs no method and names the layout it knows.
TEST(BlockLifecycle, WrapperRefusesARecordOfAnotherLayout) {
  // Trying one version below and one above shows that the wrapper wants an equal version, not a
  // minimum one.
  for (const uint32_T other : {SS_LAYOUT_VERSION - 1u, SS_LAYOUT_VERSION + 1u}) {
    raw_block b("Brevane", "", other);
    EXPECT_STREQ(b.S.errorStatus, "S-function 'Brevane' was built against SimStruct layout 2 and cannot run on "
                                  "this host's block record (another layout or size)");
    // The name is still null, so the wrapper stopped before filling in any of what it normally
    // sets.
    EXPECT_EQ(b.S.sfunctionName, nullptr);
    EXPECT_EQ(b.S.methods.initializeSizes, nullptr);
  }
}

}  // namespace
