// Our MATLAB array library as a host or a plug-in sees it: shapes, data of
// each class, cells and structs, and a null array answered as an empty one.
#include "matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

struct destroy {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using array = std::unique_ptr<mxArray, destroy>;

TEST(MxArray, ShapesAndClasses) {
  const array m(mxCreateDoubleMatrix(2, 3, mxCOMPLEX));
  EXPECT_EQ(mxGetM(m.get()), 2u);
  EXPECT_EQ(mxGetN(m.get()), 3u);
  EXPECT_EQ(mxGetNumberOfElements(m.get()), 6u);
  EXPECT_EQ(mxGetNumberOfDimensions(m.get()), 2u);
  EXPECT_EQ(mxGetDimensions(m.get())[1], 3u);
  EXPECT_EQ(mxGetElementSize(m.get()), sizeof(double));
  EXPECT_TRUE(mxIsComplex(m.get()));
  EXPECT_FALSE(mxIsEmpty(m.get()));
  ASSERT_NE(mxGetPi(m.get()), nullptr);
  mxGetPi(m.get())[5] = -2.5;
  EXPECT_EQ(static_cast<double*>(mxGetImagData(m.get()))[5], -2.5);

  // The columns of an array of three or more dimensions count into N.
  const mwSize dims[] = {2, 3, 4};
  const array chars(mxCreateCharArray(3, dims));
  EXPECT_EQ(mxGetN(chars.get()), 12u);
  EXPECT_EQ(mxGetClassID(chars.get()), mxCHAR_CLASS);
  EXPECT_EQ(mxGetElementSize(chars.get()), sizeof(mxChar));
  EXPECT_EQ(mxGetPr(chars.get()), nullptr);  // no doubles in a char array

  const array scalar(mxCreateDoubleScalar(0.75));
  EXPECT_EQ(*mxGetPr(scalar.get()), 0.75);
  EXPECT_FALSE(mxIsComplex(scalar.get()));
  EXPECT_EQ(mxGetPi(scalar.get()), nullptr);

  const array empty(mxCreateDoubleMatrix(0, 4, mxREAL));
  EXPECT_TRUE(mxIsEmpty(empty.get()));
  EXPECT_TRUE(mxIsEmpty(nullptr));
  EXPECT_EQ(mxGetM(nullptr), 0u);
  EXPECT_EQ(mxGetNumberOfDimensions(nullptr), 2u);
}

TEST(MxArray, CellsAndStructsOwnTheirElements) {
  const mwSize two[] = {1, 2};
  const array cell(mxCreateCellArray(2, two));
  EXPECT_EQ(mxGetCell(cell.get(), 0), nullptr);
  mxSetCell(cell.get(), 1, mxCreateDoubleScalar(3.0));
  mxSetCell(cell.get(), 1, mxCreateDoubleScalar(4.0));  // frees the 3.0
  EXPECT_EQ(*mxGetPr(mxGetCell(cell.get(), 1)), 4.0);
  EXPECT_EQ(mxGetCell(cell.get(), 2), nullptr);  // past the end

  const char* names[] = {"gain", "offset"};
  const array record(mxCreateStructArray(2, two, 2, names));
  EXPECT_EQ(mxGetNumberOfFields(record.get()), 2);
  EXPECT_STREQ(mxGetFieldNameByNumber(record.get(), 1), "offset");
  EXPECT_EQ(mxGetFieldNameByNumber(record.get(), 2), nullptr);
  mxSetField(record.get(), 1, "gain", mxCreateDoubleScalar(2.0));
  EXPECT_EQ(*mxGetPr(mxGetField(record.get(), 1, "gain")), 2.0);
  EXPECT_EQ(mxGetField(record.get(), 0, "gain"), nullptr);
  EXPECT_EQ(mxGetField(record.get(), 1, "nothing"), nullptr);
}

}  // namespace

namespace {

// Dimensions whose element or byte count overflows make no array: its
// counts could not agree with its data.
TEST(MxArray, OverflowingDimensionsMakeNoArray) {
  const mwSize overflowing[] = {3, mwSize(12297829382473034411u)};  // 3 times this wraps to 1
  EXPECT_EQ(mxCreateNumericArray(2, overflowing, mxDOUBLE_CLASS, mxREAL), nullptr);
  EXPECT_EQ(mxCreateCellArray(2, overflowing), nullptr);
  const char* field = "f";
  EXPECT_EQ(mxCreateStructArray(2, overflowing, 1, &field), nullptr);
  const mwSize bytes_overflow[] = {mwSize(1) << 61, 2};  // 2^62 elements of 8 bytes
  EXPECT_EQ(mxCreateNumericArray(2, bytes_overflow, mxDOUBLE_CLASS, mxREAL), nullptr);
}

}  // namespace
