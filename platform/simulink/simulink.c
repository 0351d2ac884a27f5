/* The S-function wrapper each block source includes last. It supplies the
 * plug-in's mexFunction, through which a block host hands over a SimStruct:
 *
 *   prhs[0]  uint64 scalar, the address of the SimStruct
 *   prhs[1]  char row vector, the name the host loaded the plug-in file under
 *
 * It installs the block's methods there, or refuses with an error status when
 * the file name is not the block's S_FUNCTION_NAME. */
#ifndef S_FUNCTION_NAME
#error "define S_FUNCTION_NAME before including simulink.c"
#endif
#if !defined(S_FUNCTION_LEVEL) || S_FUNCTION_LEVEL != 2
#error "simulink.c serves level-2 S-functions only"
#endif

#include <string.h>

#define SS_STRINGIFY_(x) #x
#define SS_STRINGIFY(x) SS_STRINGIFY_(x)
#define SS_NAME_TEXT SS_STRINGIFY(S_FUNCTION_NAME)

static int ss_file_name_matches(const mxArray *name) {
  static const char expected[] = SS_NAME_TEXT;
  const size_t length = sizeof expected - 1;
  if (mxGetClassID(name) != mxCHAR_CLASS || mxGetNumberOfElements(name) != length) return 0;
  const mxChar *chars = (const mxChar *)mxGetData(name);
  for (size_t i = 0; i < length; ++i)
    if (chars[i] != (mxChar)(unsigned char)expected[i]) return 0;
  return 1;
}

#ifdef __cplusplus
extern "C"
#endif
void mexFunction(int nlhs, mxArray *plhs[], int nrhs, const mxArray *prhs[]) {
  (void)nlhs;
  (void)plhs;
  if (nrhs != 2 || mxGetClassID(prhs[0]) != mxUINT64_CLASS || mxGetNumberOfElements(prhs[0]) != 1) {
    mexPrintf("%s is a level-2 S-function block: run it in a block host\n", SS_NAME_TEXT);
    return;
  }
  SimStruct *S = (SimStruct *)(uintptr_t)(*(const uint64_t *)mxGetData(prhs[0]));
  S->sfunctionName = SS_NAME_TEXT;
  S->sfunctionLevel = S_FUNCTION_LEVEL;
  if (!ss_file_name_matches(prhs[1])) {
    ssSetErrorStatus(S, "S-function " SS_NAME_TEXT " must be loaded from a file named " SS_NAME_TEXT);
    return;
  }
  S->methods.initializeSizes = mdlInitializeSizes;
#if defined(MDL_CHECK_PARAMETERS)
  S->methods.checkParameters = mdlCheckParameters;
#else
  S->methods.checkParameters = NULL;
#endif
  S->methods.initializeSampleTimes = mdlInitializeSampleTimes;
  S->methods.outputs = mdlOutputs;
  S->methods.terminate = mdlTerminate;
}
