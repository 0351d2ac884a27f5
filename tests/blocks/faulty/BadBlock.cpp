/* BadBlock: passes its input through, y = u, and misbehaves in the method
 * and from the time its environment names (misbehave.h). */
#define S_FUNCTION_NAME BadBlock
#define S_FUNCTION_LEVEL 2

#include "misbehave.h"
#include "pass_through.h"

__attribute__((constructor)) static void on_load(void) { misbehave("load", 0.0); }
__attribute__((destructor)) static void on_unload(void) { misbehave("unload", 0.0); }

static void mdlInitializeSizes(SimStruct *S) {
  misbehave("mdlInitializeSizes", 0.0);
  ssSetNumSFcnParams(S, 0);
  if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) return;
  pass_through_ports(S);
}

static void mdlInitializeSampleTimes(SimStruct *S) {
  misbehave("mdlInitializeSampleTimes", 0.0);
  pass_through_sample_time(S);
}

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  misbehave("mdlOutputs", ssGetT(S));
  pass_through_output(S);
}

static void mdlTerminate(SimStruct *S) { misbehave("mdlTerminate", ssGetT(S)); }

#include "simulink.c"
