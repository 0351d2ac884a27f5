/* Tiny: a gain, y = k u, with the gain k as its one dialog parameter; it
 * says so when k inverts the signal. */
#define S_FUNCTION_NAME Tiny
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

static void mdlInitializeSizes(SimStruct *S) {
  ssSetNumSFcnParams(S, 1);
  if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
  if (!ssSetNumInputPorts(S, 1)) return;
  ssSetInputPortWidth(S, 0, 1);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  if (!ssSetNumOutputPorts(S, 1)) return;
  ssSetOutputPortWidth(S, 0, 1);
  ssSetNumSampleTimes(S, 1);
}

static void mdlInitializeSampleTimes(SimStruct *S) {
  ssSetSampleTime(S, 0, 1.0);
  ssSetOffsetTime(S, 0, 0.0);
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  const real_T k = mxGetPr(ssGetSFcnParam(S, 0))[0];
  if (k < 0) ssPrintf("Tiny: the gain %g inverts\n", k);
  ssGetOutputPortRealSignal(S, 0)[0] = k * *ssGetInputPortRealSignalPtrs(S, 0)[0];
}

static void mdlTerminate(SimStruct *S) { (void)S; }

#include "simulink.c"
