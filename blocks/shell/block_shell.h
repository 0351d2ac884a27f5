/* What the three signal-chain blocks share: the dialog-parameter check, the
 * port and sample-time declarations, and reading inputs and writing outputs
 * in mdlOutputs. A block source includes this after simstruc.h and passes
 * its own declaration record. */
#ifndef CAPFRONT_BLOCK_SHELL_H
#define CAPFRONT_BLOCK_SHELL_H

#include "simstruc.h"

/* The options word every block declares (0x23080002). */
#define BLOCK_OPTIONS                                                                          \
  (SS_OPTION_WORKS_WITH_CODE_REUSE | SS_OPTION_EXCEPTION_FREE_CODE |                           \
   SS_OPTION_USE_TLC_WITH_ACCELERATOR | SS_OPTION_CAN_BE_CALLED_CONDITIONALLY |                \
   SS_OPTION_ALLOW_PARTIAL_DIMENSIONS_CALL)

struct block_parameter {
  const char *class_message;  /* when the parameter is not of class double */
  const char *length_message; /* when it has fewer elements than the model reads */
  size_t elements_read;
};

struct block_declaration {
  int_T num_params; /* the last one is the sample time */
  const struct block_parameter *params;
  int_T num_inputs;
  int_T output1_complexity_declared; /* whether output 1 is declared COMPLEX_INHERITED */
};

/* Every parameter must be of class double, the first failure reported alone;
 * only then is each checked to hold the elements the model reads, so that
 * no vector is read past its end. */
static inline void shell_check_parameters(SimStruct *S, const struct block_declaration *d) {
  for (int_T i = 0; i < d->num_params; ++i) {
    if (!mxIsDouble(ssGetSFcnParam(S, i))) {
      ssSetErrorStatus(S, d->params[i].class_message);
      return;
    }
  }
  for (int_T i = 0; i < d->num_params; ++i) {
    if (mxGetNumberOfElements(ssGetSFcnParam(S, i)) < d->params[i].elements_read) {
      ssSetErrorStatus(S, d->params[i].length_message);
      return;
    }
  }
}

static inline void shell_initialize_sizes(SimStruct *S, const struct block_declaration *d,
                                          void (*check_parameters)(SimStruct *)) {
  ssSetNumSFcnParams(S, d->num_params);
  if (ssGetSFcnParamsCount(S) != ssGetNumSFcnParams(S)) return; /* the host reports the mismatch */
  check_parameters(S);
  if (ssGetErrorStatus(S) != NULL) return;

  if (!ssSetNumInputPorts(S, d->num_inputs)) return;
  for (int_T k = 0; k < d->num_inputs; ++k) ssSetInputPortDataType(S, k, DYNAMICALLY_TYPED);
  for (int_T k = 0; k < d->num_inputs; ++k) ssSetInputPortWidth(S, k, 1);
  for (int_T k = 0; k < d->num_inputs; ++k) ssSetInputPortFrameData(S, k, FRAME_NO);
  for (int_T k = 0; k < d->num_inputs; ++k) ssSetInputPortComplexSignal(S, k, COMPLEX_INHERITED);
  for (int_T k = 0; k < d->num_inputs; ++k) ssSetInputPortDirectFeedThrough(S, k, 1);

  if (!ssSetNumOutputPorts(S, 2)) return;
  ssSetOutputPortDataType(S, 0, DYNAMICALLY_TYPED);
  ssSetOutputPortDataType(S, 1, DYNAMICALLY_TYPED);
  if (!ssSetOutputPortVectorDimension(S, 0, 1)) return;
  if (!ssSetOutputPortVectorDimension(S, 1, 1)) return;
  ssSetOutputPortFrameData(S, 0, FRAME_NO);
  ssSetOutputPortFrameData(S, 1, FRAME_NO);
  ssSetOutputPortComplexSignal(S, 0, COMPLEX_YES);
  if (d->output1_complexity_declared) ssSetOutputPortComplexSignal(S, 1, COMPLEX_INHERITED);

  ssSetNumSampleTimes(S, 1);
  ssSetSimStateCompliance(S, USE_DEFAULT_SIM_STATE);
  ssSetOptions(S, BLOCK_OPTIONS);
}

/* The sample time is element 0 of the last dialog parameter, handed over
 * unchecked so that the host's own rules (inherited, continuous) apply. */
static inline void shell_initialize_sample_times(SimStruct *S, const struct block_declaration *d) {
  ssSetSampleTime(S, 0, mxGetPr(ssGetSFcnParam(S, d->num_params - 1))[0]);
  ssSetOffsetTime(S, 0, 0.0);
  ssSetModelReferenceSampleTimeDefaultInheritance(S);
}

/* A block keeps nothing to release at the end of a simulation. */
static inline void shell_terminate(SimStruct *S) { (void)S; }

/* The real data of dialog parameter i, fetched afresh at every call so that
 * a changed value takes effect at the next sample hit. */
static inline const real_T *shell_parameter(SimStruct *S, int_T i) { return mxGetPr(ssGetSFcnParam(S, i)); }

static inline real_T shell_real_input(SimStruct *S, int_T k) { return *ssGetInputPortRealSignalPtrs(S, k)[0]; }

static inline void shell_complex_input(SimStruct *S, int_T k, real_T *re, real_T *im) {
  const real_T *pair = (const real_T *)ssGetInputPortSignalPtrs(S, k)[0];
  *re = pair[0];
  *im = pair[1];
}

static inline void shell_write_phasor(SimStruct *S, real_T re, real_T im) {
  real_T *y = ssGetOutputPortRealSignal(S, 0);
  y[0] = re;
  y[1] = im;
}

static inline void shell_write_amplitude(SimStruct *S, real_T v) { ssGetOutputPortRealSignal(S, 1)[0] = v; }

/* The four methods a block takes from the shell as they stand; the block
 * source writes its own mdlOutputs. */
#define BLOCK_SHELL_METHODS(declaration)                                                                      \
  static void mdlCheckParameters(SimStruct *S) { shell_check_parameters(S, &(declaration)); }                   \
  static void mdlInitializeSizes(SimStruct *S) { shell_initialize_sizes(S, &(declaration), mdlCheckParameters); } \
  static void mdlInitializeSampleTimes(SimStruct *S) { shell_initialize_sample_times(S, &(declaration)); }      \
  static void mdlTerminate(SimStruct *S) { shell_terminate(S); }

#endif
