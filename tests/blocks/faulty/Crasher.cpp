/* Crasher: passes its input through, y = u, and crashes the process (with
 * the segmentation fault a stray pointer gives, raised so that no sanitizer
 * turns it into a report of its own) in mdlOutputs when the input exceeds
 * its one dialog parameter, crash_above: a plug-in fault that no status word
 * reports, for the tests of runs isolated in child processes. */
#define S_FUNCTION_NAME Crasher
#define S_FUNCTION_LEVEL 2

#include "pass_through.h"

#include <signal.h>

static void mdlInitializeSizes(SimStruct *S) {
  ssSetNumSFcnParams(S, 1);
  if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
  if (!mxIsDouble(ssGetSFcnParam(S, 0)) || mxGetNumberOfElements(ssGetSFcnParam(S, 0)) != 1) {
    ssSetErrorStatus(S, "Crasher: crash_above must be one number");
    return;
  }
  pass_through_ports(S);
}

static void mdlInitializeSampleTimes(SimStruct *S) { pass_through_sample_time(S); }

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  pass_through_output(S);
  if (*ssGetInputPortRealSignalPtrs(S, 0)[0] > mxGetPr(ssGetSFcnParam(S, 0))[0]) raise(SIGSEGV);
}

static void mdlTerminate(SimStruct *S) { (void)S; }

#include "simulink.c"
