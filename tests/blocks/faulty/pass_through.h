/* What the fault-injection blocks share: one real input of width 1 fed
 * straight through to one output, at the sample time of what drives it. */
#ifndef CAPFRONT_PASS_THROUGH_H
#define CAPFRONT_PASS_THROUGH_H

#include "simstruc.h"

static void pass_through_ports(SimStruct *S) {
  if (!ssSetNumInputPorts(S, 1)) return;
  ssSetInputPortWidth(S, 0, 1);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  if (!ssSetNumOutputPorts(S, 1)) return;
  ssSetOutputPortWidth(S, 0, 1);
  ssSetNumSampleTimes(S, 1);
}

static void pass_through_sample_time(SimStruct *S) {
  ssSetSampleTime(S, 0, INHERITED_SAMPLE_TIME);
  ssSetOffsetTime(S, 0, 0.0);
}

static void pass_through_output(SimStruct *S) {
  ssGetOutputPortRealSignal(S, 0)[0] = *ssGetInputPortRealSignalPtrs(S, 0)[0];
}

#endif
