/* The S-function wrapper each block source includes last. It supplies the
 * plug-in's mexFunction, through which a block host hands over a SimStruct:
 *
 *   prhs[0]  uint64 scalar, the address of the SimStruct
 *   prhs[1]  char row vector, the name the host loaded the plug-in file under
 *
 * It installs the block's methods there, or refuses with an error status when
 * the record has another layout than the one this block was built against,
 * or the file name is not the block's S_FUNCTION_NAME. */
#ifndef S_FUNCTION_NAME
#error "define S_FUNCTION_NAME before including simulink.c"
#endif
#if !defined(S_FUNCTION_LEVEL) || S_FUNCTION_LEVEL != 2
#error "simulink.c serves level-2 S-functions only"
#endif

/* The methods a block may define beyond its sizes, sample times, outputs
 * and terminate (and mdlCheckParameters) are never called by this host: a
 * block that needs one would run wrong without a word, so it does not build. */
#if defined(MDL_START)
#error "MDL_START: the capfront block host does not call mdlStart; set the block up in mdlInitializeSizes or at its first mdlOutputs"
#endif
#if defined(MDL_UPDATE)
#error "MDL_UPDATE: the capfront block host does not call mdlUpdate; keep the block's state in mdlOutputs"
#endif
#if defined(MDL_DERIVATIVES)
#error "MDL_DERIVATIVES: the capfront block host does not call mdlDerivatives; it integrates no continuous state of a plug-in"
#endif
#if defined(MDL_INITIALIZE_CONDITIONS)
#error "MDL_INITIALIZE_CONDITIONS: the capfront block host does not call mdlInitializeConditions; set the initial state in mdlInitializeSizes"
#endif

#include <stdio.h>
#include <string.h>

#define SS_STRINGIFY_(x) #x
#define SS_STRINGIFY(x) SS_STRINGIFY_(x)
#define SS_NAME_TEXT SS_STRINGIFY(S_FUNCTION_NAME)
#ifdef __cplusplus
#define SS_THREAD_LOCAL thread_local
#else
#define SS_THREAD_LOCAL _Thread_local
#endif

/* The name the host loaded the file under, as ASCII text in `out`; 0 when
 * it is no char array or too long to say. */
static int ss_file_name(const mxArray *name, char *out, size_t room) {
  out[0] = '\0';
  if (mxGetClassID(name) != mxCHAR_CLASS) return 0;
  const size_t length = mxGetNumberOfElements(name);
  if (length >= room) return 0;
  const mxChar *chars = (const mxChar *)mxGetData(name);
  for (size_t i = 0; i < length; ++i) out[i] = chars[i] < 128 ? (char)chars[i] : '?';
  out[length] = '\0';
  return 1;
}

static const char *ss_layout_error(const SimStruct *S) {
  if (S->layoutVersion != SS_LAYOUT_VERSION || S->structSize != sizeof(SimStruct))
    return "S-function '" SS_NAME_TEXT "' was built against SimStruct layout " SS_STRINGIFY(SS_LAYOUT_VERSION)
           " and cannot run on this host's block record (another layout or size)";
  return NULL;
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
  /* Only the head is read or written until the layout is known to match. */
  const char *layout_error = ss_layout_error(S);
  if (layout_error) {
    ssSetErrorStatus(S, layout_error);
    return;
  }
  S->sfunctionName = SS_NAME_TEXT;
  S->sfunctionLevel = S_FUNCTION_LEVEL;
  /* The message outlives this call: the host reads it afterwards, on the
   * same thread (blocks are set up on several threads at once). */
  static SS_THREAD_LOCAL char loaded_as[128];
  static SS_THREAD_LOCAL char renamed[256 + sizeof SS_NAME_TEXT * 2];
  if (!ss_file_name(prhs[1], loaded_as, sizeof loaded_as) || strcmp(loaded_as, SS_NAME_TEXT) != 0) {
    snprintf(renamed, sizeof renamed, "S-function '%s' was loaded from a file named '%s'; its file must be named '%s'",
             SS_NAME_TEXT, loaded_as[0] ? loaded_as : "(unreadable)", SS_NAME_TEXT);
    ssSetErrorStatus(S, renamed);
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
