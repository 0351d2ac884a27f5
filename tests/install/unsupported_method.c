/* A block that defines one of the methods the host never calls (the macro
 * given on the compiler's command line, with its method): it must not build. */
#define S_FUNCTION_NAME Unsupported
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

static void mdlInitializeSizes(SimStruct *S) { ssSetNumSFcnParams(S, 0); }
static void mdlInitializeSampleTimes(SimStruct *S) { (void)S; }
static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)S;
  (void)tid;
}
static void mdlTerminate(SimStruct *S) { (void)S; }
static void METHOD(SimStruct *S) { (void)S; }

#include "simulink.c"
