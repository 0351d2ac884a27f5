/* Our MEX interface: what a plug-in calls on its host, and its one export. */
#ifndef CAPFRONT_MEX_H
#define CAPFRONT_MEX_H

#include "matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Formats like printf and hands the text to the host; returns the number of
 * characters written. */
int mexPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The one export of every plug-in. */
__attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]);

#ifdef __cplusplus
}
#endif

#endif
