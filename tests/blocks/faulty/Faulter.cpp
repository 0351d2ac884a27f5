/* Faulter: passes its input through, y = u, and sets an error status in its
 * n-th call of mdlOutputs, n being its one dialog parameter (0 for never).
 * It counts the calls of the one instance a test runs at a time. */
#define S_FUNCTION_NAME Faulter
#define S_FUNCTION_LEVEL 2

#include "pass_through.h"

static long calls = 0;

static void mdlInitializeSizes(SimStruct *S) {
  ssSetNumSFcnParams(S, 1);
  if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
  if (!mxIsDouble(ssGetSFcnParam(S, 0)) || mxGetNumberOfElements(ssGetSFcnParam(S, 0)) != 1) {
    ssSetErrorStatus(S, "Faulter: fail_at_call must be one number");
    return;
  }
  pass_through_ports(S);
}

static void mdlInitializeSampleTimes(SimStruct *S) {
  pass_through_sample_time(S);
  calls = 0;
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  pass_through_output(S);
  if (++calls == (long)mxGetPr(ssGetSFcnParam(S, 0))[0]) ssSetErrorStatus(S, "Faulter: made to fail at this call");
}

static void mdlTerminate(SimStruct *S) { (void)S; }

#include "simulink.c"
