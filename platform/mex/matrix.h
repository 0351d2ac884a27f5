/* Our MATLAB array: the classes, shapes and accessors that the plug-ins
 * read and that a host needs to build their parameters. */
#ifndef CAPFRONT_MATRIX_H
#define CAPFRONT_MATRIX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;
typedef size_t mwIndex;
typedef bool mxLogical;
typedef uint16_t mxChar;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* Reading. Every accessor accepts a null array and then answers as for an
 * empty one. */
mxClassID mxGetClassID(const mxArray *a);
const char *mxGetClassName(const mxArray *a);
bool mxIsDouble(const mxArray *a);
bool mxIsComplex(const mxArray *a);
bool mxIsEmpty(const mxArray *a);
size_t mxGetNumberOfElements(const mxArray *a);
mwSize mxGetNumberOfDimensions(const mxArray *a);
const mwSize *mxGetDimensions(const mxArray *a);
size_t mxGetM(const mxArray *a);
size_t mxGetN(const mxArray *a);
size_t mxGetElementSize(const mxArray *a);
/* Real and imaginary data as doubles: null unless the array is of class
 * double (and, for the imaginary part, complex). */
double *mxGetPr(const mxArray *a);
double *mxGetPi(const mxArray *a);
/* Raw element data of a numeric, logical or char array. */
void *mxGetData(const mxArray *a);
void *mxGetImagData(const mxArray *a);
mxArray *mxGetCell(const mxArray *a, mwIndex i);
int mxGetNumberOfFields(const mxArray *a);
const char *mxGetFieldNameByNumber(const mxArray *a, int n);
mxArray *mxGetField(const mxArray *a, mwIndex i, const char *field);

/* Making and freeing. A constructor returns null when memory runs out. */
mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims, mxClassID cls, mxComplexity complexity);
mxArray *mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity);
mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
mxArray *mxCreateDoubleScalar(double value);
mxArray *mxCreateLogicalArray(mwSize ndim, const mwSize *dims);
mxArray *mxCreateCharArray(mwSize ndim, const mwSize *dims);
mxArray *mxCreateString(const char *text);
mxArray *mxCreateCellArray(mwSize ndim, const mwSize *dims);
mxArray *mxCreateStructArray(mwSize ndim, const mwSize *dims, int nfields, const char **field_names);
/* Store an element, taking ownership of it and freeing what was there. */
void mxSetCell(mxArray *a, mwIndex i, mxArray *value);
void mxSetField(mxArray *a, mwIndex i, const char *field, mxArray *value);
void mxDestroyArray(mxArray *a);

#ifdef __cplusplus
}
#endif

#endif
