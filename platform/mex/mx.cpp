// The array behind matrix.h. Elements are stored column-major as in MATLAB;
// a cell or struct array owns the arrays stored in it.
#include "matrix.h"
#include "mx_host.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// One layout serves every class: plain data sits in `real` and `imag`, cells and fields in
// `elements`, and the vectors a class does not use stay empty. The element count is not stored but
// worked out from dims, so dims must keep agreeing with the data.
struct mxArray_tag {
  mxClassID cls = mxDOUBLE_CLASS;
  bool complex = false;
  std::vector<mwSize> dims;
  std::vector<double> real;  // raw element bytes, kept 8-byte aligned
  std::vector<double> imag;
  // A struct array with fields a and b holds a0, b0, a1, b1 and so on; null marks a slot not set
  // yet.
  std::vector<mxArray*> elements;  // cells, or fields element by element
  std::vector<std::string> field_names;

  ~mxArray_tag() {
    // Frees nested arrays recursively, so an array may sit in one slot only.
    for (mxArray* e : elements) delete e;
  }
};

namespace {

size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
      return 1;
    case mxCELL_CLASS:
    case mxSTRUCT_CLASS:
      return sizeof(mxArray*);
    default:
      return 0;
  }
}

// Relies on the order of mxClassID: double to uint64 are consecutive, with cell, struct, logical,
// char and void before them.
bool is_numeric(mxClassID cls) { return cls >= mxDOUBLE_CLASS && cls <= mxUINT64_CLASS; }

// Multiplies without an overflow check because make() has already refused dimensions whose product
// overflows.
size_t count_of(const std::vector<mwSize>& dims) {
  size_t n = 1;
  for (mwSize d : dims) n *= d;
  return n;
}

// MATLAB keeps at least two dimensions and drops trailing singleton ones.
std::vector<mwSize> shape(mwSize ndim, const mwSize* dims) {
  // ndim is ignored when dims is null. {5} becomes 5 by 1, and {2, 3, 1, 1} becomes 2 by 3.
  std::vector<mwSize> out(dims, dims + (dims ? ndim : 0));
  while (out.size() > 2 && out.back() == 1) out.pop_back();
  while (out.size() < 2) out.push_back(out.empty() ? 0 : 1);
  return out;
}

// The test switch of mx_host.h: while fail_at is 0 it costs one comparison.
long fail_at = 0;
long counted = 0;

// Counts only while the switch is on, and fails one creation, not all later ones: with fail_at 3,
// the first two succeed, the third fails and the fourth succeeds.
bool creation_fails() { return fail_at != 0 && ++counted == fail_at; }

// Rounds up to whole doubles: 9 one-byte elements need (9 + 7) / 8 = 2 words.
size_t words_for(size_t count, size_t bytes) { return (count * bytes + sizeof(double) - 1) / sizeof(double); }

// Every constructor ends up here. The function try block turns std::bad_alloc into a null result,
// and the unique_ptr frees the half-built array on each early exit.
mxArray* make(mxClassID cls, mwSize ndim, const mwSize* dims, bool complex) try {
  if (creation_fails()) return nullptr;
  auto a = std::make_unique<mxArray>();
  a->cls = cls;
  a->complex = complex;
  a->dims = shape(ndim, dims);
  // Dimensions whose element count or byte count overflows would leave the
  // counts disagreeing with the data: no such array is made.
  size_t n = 1, bytes = 0;
  for (mwSize d : a->dims)
    if (__builtin_mul_overflow(n, d, &n)) return nullptr;
  // Only the overflow matters; `bytes` is not read afterwards.
  if (__builtin_mul_overflow(n, cls == mxCELL_CLASS ? sizeof(mxArray*) : element_size(cls), &bytes)) return nullptr;
  if (cls == mxCELL_CLASS) {
    a->elements.assign(n, nullptr);
  } else {
    // Zero filling makes a new array read as 0, false or the null character, and `imag` gets the
    // same length so that one index fits both.
    a->real.assign(words_for(n, element_size(cls)), 0.0);
    if (complex) a->imag.assign(a->real.size(), 0.0);
  }
  return a.release();
} catch (const std::bad_alloc&) {
  return nullptr;
}

// Returns -1 for a null argument or an unknown name; if a name occurs twice, the first one is
// found.
int field_index(const mxArray* a, const char* field) {
  if (!a || !field) return -1;
  auto it = std::find(a->field_names.begin(), a->field_names.end(), field);
  return it == a->field_names.end() ? -1 : int(it - a->field_names.begin());
}

}  // namespace

extern "C" {

mxClassID mxGetClassID(const mxArray* a) { return a ? a->cls : mxUNKNOWN_CLASS; }

const char* mxGetClassName(const mxArray* a) {
  switch (mxGetClassID(a)) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    default: return "unknown";
  }
}

bool mxIsDouble(const mxArray* a) { return mxGetClassID(a) == mxDOUBLE_CLASS; }
bool mxIsComplex(const mxArray* a) { return a && a->complex; }
bool mxIsEmpty(const mxArray* a) { return mxGetNumberOfElements(a) == 0; }
size_t mxGetNumberOfElements(const mxArray* a) { return a ? count_of(a->dims) : 0; }
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a ? a->dims.size() : 2; }

const mwSize* mxGetDimensions(const mxArray* a) {
  // Static, so the pointer stays valid after the call.
  static const mwSize empty[2] = {0, 0};
  return a ? a->dims.data() : empty;
}

// dims[0] exists because shape() leaves at least two dimensions.
size_t mxGetM(const mxArray* a) { return a ? a->dims[0] : 0; }

// Folds all dimensions after the first into one, so a 2 by 3 by 4 array has 12 columns.
size_t mxGetN(const mxArray* a) {
  if (!a) return 0;
  size_t n = 1;
  for (size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}

size_t mxGetElementSize(const mxArray* a) { return a ? element_size(a->cls) : 0; }

double* mxGetPr(const mxArray* a) {
  return mxIsDouble(a) ? const_cast<double*>(a->real.data()) : nullptr;
}

double* mxGetPi(const mxArray* a) {
  return mxIsDouble(a) && a->complex ? const_cast<double*>(a->imag.data()) : nullptr;
}

void* mxGetData(const mxArray* a) {
  // Cells and structs keep pointers in `elements`, not raw data, so they answer null.
  if (!a || a->cls == mxCELL_CLASS || a->cls == mxSTRUCT_CLASS) return nullptr;
  return const_cast<double*>(a->real.data());
}

void* mxGetImagData(const mxArray* a) {
  return a && a->complex ? const_cast<double*>(a->imag.data()) : nullptr;
}

mxArray* mxGetCell(const mxArray* a, mwIndex i) {
  // A null array has the unknown class, so this test returns before `a` is dereferenced.
  if (mxGetClassID(a) != mxCELL_CLASS || i >= a->elements.size()) return nullptr;
  return a->elements[i];
}

int mxGetNumberOfFields(const mxArray* a) {
  return mxGetClassID(a) == mxSTRUCT_CLASS ? int(a->field_names.size()) : 0;
}

const char* mxGetFieldNameByNumber(const mxArray* a, int n) {
  if (n < 0 || n >= mxGetNumberOfFields(a)) return nullptr;
  return a->field_names[size_t(n)].c_str();
}

mxArray* mxGetField(const mxArray* a, mwIndex i, const char* field) {
  int f = mxGetClassID(a) == mxSTRUCT_CLASS ? field_index(a, field) : -1;
  if (f < 0 || i >= mxGetNumberOfElements(a)) return nullptr;
  // With 3 fields, field 1 of element 2 is at 2 * 3 + 1 = 7.
  return a->elements[i * a->field_names.size() + size_t(f)];
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity) {
  // Logical, char, cell and struct arrays are refused here; they have constructors of their own.
  if (!is_numeric(cls)) return nullptr;
  return make(cls, ndim, dims, complexity == mxCOMPLEX);
}

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity) {
  const mwSize dims[2] = {m, n};
  return mxCreateNumericArray(2, dims, cls, complexity);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  return mxCreateNumericMatrix(m, n, mxDOUBLE_CLASS, complexity);
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* a = mxCreateDoubleMatrix(1, 1, mxREAL);
  if (a) a->real[0] = value;
  return a;
}

mxArray* mxCreateLogicalArray(mwSize ndim, const mwSize* dims) { return make(mxLOGICAL_CLASS, ndim, dims, false); }

mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims) { return make(mxCHAR_CLASS, ndim, dims, false); }

mxArray* mxCreateString(const char* text) {
  size_t length = text ? std::strlen(text) : 0;
  // Empty or null text gives a 0 by 0 array, other text a single row. No terminator is stored.
  const mwSize dims[2] = {length == 0 ? 0u : 1u, length};
  mxArray* a = mxCreateCharArray(2, dims);
  if (!a) return nullptr;
  auto* chars = static_cast<mxChar*>(mxGetData(a));
  // Going through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < length; ++i) chars[i] = static_cast<unsigned char>(text[i]);
  return a;
}

mxArray* mxCreateCellArray(mwSize ndim, const mwSize* dims) { return make(mxCELL_CLASS, ndim, dims, false); }

mxArray* mxCreateStructArray(mwSize ndim, const mwSize* dims, int nfields, const char** field_names) try {
  // Starts as a cell array so that make() checks the dimensions and counts one creation; the class
  // and the slots are changed below, once the fields are known.
  std::unique_ptr<mxArray> a(make(mxCELL_CLASS, ndim, dims, false));
  if (!a) return nullptr;
  a->cls = mxSTRUCT_CLASS;
  for (int f = 0; f < nfields; ++f) {
    if (!field_names || !field_names[f]) return nullptr;
    a->field_names.emplace_back(field_names[f]);
  }
  size_t slots = 0;
  // Each element needs one slot per field, so 4 elements with 3 fields take 12; this product needs
  // its own overflow check, since make() saw only the 4.
  if (__builtin_mul_overflow(count_of(a->dims), a->field_names.size(), &slots)) return nullptr;
  a->elements.assign(slots, nullptr);
  return a.release();
} catch (const std::bad_alloc&) {
  return nullptr;
}

void mxSetCell(mxArray* a, mwIndex i, mxArray* value) {
  // On a wrong class or index nothing is stored, and `value` still belongs to the caller.
  if (mxGetClassID(a) != mxCELL_CLASS || i >= a->elements.size()) return;
  delete a->elements[i];
  a->elements[i] = value;
}

void mxSetField(mxArray* a, mwIndex i, const char* field, mxArray* value) {
  int f = mxGetClassID(a) == mxSTRUCT_CLASS ? field_index(a, field) : -1;
  if (f < 0 || i >= mxGetNumberOfElements(a)) return;
  // A reference, so that the assignment below changes the array's own slot.
  mxArray*& slot = a->elements[i * a->field_names.size() + size_t(f)];
  delete slot;
  slot = value;
}

// Null is accepted. Arrays stored inside go too, so one obtained from mxGetCell or mxGetField is
// not to be destroyed separately.
void mxDestroyArray(mxArray* a) { delete a; }

void mx_fail_creation(long n) {
  fail_at = n;
  // Switching off with 0 keeps the count, so it can still be read afterwards; any other n starts
  // again from zero.
  if (n != 0) counted = 0;
}

long mx_creations_counted(void) { return counted; }

}  // extern "C"
