/* Chatter: passes its input through, y = u, and prints one line in every
 * call of mdlOutputs, so that the lines it printed count its calls. */
#define S_FUNCTION_NAME Chatter
#define S_FUNCTION_LEVEL 2

#include "pass_through.h"

static void mdlInitializeSizes(SimStruct *S) {
  ssSetNumSFcnParams(S, 0);
  if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
  pass_through_ports(S);
}

static void mdlInitializeSampleTimes(SimStruct *S) { pass_through_sample_time(S); }

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  pass_through_output(S);
  mexPrintf("Chatter: passing a sample on");
}

static void mdlTerminate(SimStruct *S) { (void)S; }

#include "simulink.c"
