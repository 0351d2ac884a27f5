/* Our block record for level-2 S-functions: the SimStruct a block host hands
 * to every block method, and the ss* operations the blocks use on it.
 *
 * A block source defines S_FUNCTION_NAME and S_FUNCTION_LEVEL, includes this
 * header, defines its methods and ends by including simulink.c, which
 * supplies mexFunction. Field writes are inline; allocating port records is
 * the host's job, reached through the host table. Every port operation checks
 * its port index: a bad index sets an error status instead of writing. */
#ifndef CAPFRONT_SIMSTRUC_H
#define CAPFRONT_SIMSTRUC_H

#include <stddef.h>
#include <stdint.h>

#include "mex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef double real_T;
typedef double time_T;
typedef int int_T;
typedef unsigned int uint_T;
typedef uint32_t uint32_T;
typedef unsigned char boolean_T;
typedef int_T DTypeId;
typedef const real_T *const *InputRealPtrsType;
typedef const void *const *InputPtrsType;

enum { DYNAMICALLY_SIZED = -1, DYNAMICALLY_TYPED = -1 };
enum { SS_DOUBLE = 0 };
typedef enum { FRAME_INHERITED = -1, FRAME_NO = 0, FRAME_YES = 1 } Frame_T;
typedef enum { COMPLEX_INHERITED = -1, COMPLEX_NO = 0, COMPLEX_YES = 1 } CSignal_T;
typedef enum {
  SIM_STATE_COMPLIANCE_UNKNOWN = 0,
  USE_DEFAULT_SIM_STATE = 1,
  HAS_NO_SIM_STATE = 2,
  USE_CUSTOM_SIM_STATE = 3,
  DISALLOW_SIM_STATE = 4
} ssSimStateCompliance;

#define INHERITED_SAMPLE_TIME (-1.0)
#define CONTINUOUS_SAMPLE_TIME (0.0)

/* Options word bits (ssSetOptions). */
#define SS_OPTION_EXCEPTION_FREE_CODE 0x00000002u
#define SS_OPTION_WORKS_WITH_CODE_REUSE 0x00080000u
#define SS_OPTION_USE_TLC_WITH_ACCELERATOR 0x01000000u
#define SS_OPTION_CAN_BE_CALLED_CONDITIONALLY 0x02000000u
#define SS_OPTION_ALLOW_PARTIAL_DIMENSIONS_CALL 0x20000000u

/* Text a block prints: the same route as mexPrintf, to the host, which
 * names the block and the time. */
#define ssPrintf mexPrintf

typedef struct SimStruct_tag SimStruct;

struct ssInputPort {
  int_T dataType;
  int_T width;
  int_T frameData;
  int_T complexSignal;
  int_T directFeedThrough;
  int_T requiredContiguous;
  /* Set by the host once the port is sized: one pointer per element. */
  const real_T *const *realSignalPtrs;
  const void *const *signalPtrs;
};

struct ssOutputPort {
  int_T dataType;
  int_T width;
  int_T numDimensions;
  int_T frameData;
  int_T complexSignal;
  /* Set by the host once the port is sized: width doubles, or width
   * (real, imaginary) pairs for a complex port. */
  real_T *signal;
};

struct ssSizeFlags {
  unsigned int simStateCompliance : 3;
  unsigned int modelRefTsInhRule : 2;
};

struct ssMethods {
  void (*initializeSizes)(SimStruct *S);
  void (*checkParameters)(SimStruct *S);
  void (*initializeSampleTimes)(SimStruct *S);
  void (*outputs)(SimStruct *S, int_T tid);
  void (*terminate)(SimStruct *S);
};

/* What the host supplies: allocation of the port records. Each returns 1
 * on success and 0 on failure. */
struct ssHostOps {
  int_T (*setNumInputPorts)(SimStruct *S, int_T n);
  int_T (*setNumOutputPorts)(SimStruct *S, int_T n);
};

/* Every layout of the record starts with this head, so that the wrapper a
 * block was built with can tell the host's record from another layout and
 * refuse it through the error status. Bump the version on any change. */
#define SS_LAYOUT_VERSION 2

struct SimStruct_tag {
  uint32_T structSize;    /* sizeof(SimStruct), set by the host */
  uint32_T layoutVersion; /* SS_LAYOUT_VERSION, set by the host */
  const char *errorStatus;

  const char *sfunctionName; /* set by the wrapper */
  int_T sfunctionLevel;
  struct ssMethods methods; /* installed by the wrapper */

  int_T numSFcnParams;   /* declared by the block */
  int_T sfcnParamsCount; /* given by the user */
  const mxArray *const *sfcnParams;

  int_T numInputPorts;
  struct ssInputPort *inputPorts;
  int_T numOutputPorts;
  struct ssOutputPort *outputPorts;

  int_T numSampleTimes;
  real_T sampleTimes[1];
  real_T offsetTimes[1];

  int_T numContStates, numDiscStates, numRWork, numIWork, numPWork, numModes, numNonsampledZCs;
  uint32_T options;
  struct ssSizeFlags sizeFlags;

  time_T t; /* the current simulation time */
  const struct ssHostOps *host;
  void *hostData;
};

#define SS_MAX_SAMPLE_TIMES 1

/* What a host does first with a record it hands to a block. */
static inline void ssInitializeLayoutHead(SimStruct *S) {
  S->structSize = (uint32_T)sizeof(SimStruct);
  S->layoutVersion = SS_LAYOUT_VERSION;
}

static inline void ssSetErrorStatus(SimStruct *S, const char *msg) { S->errorStatus = msg; }
static inline const char *ssGetErrorStatus(const SimStruct *S) { return S->errorStatus; }
static inline time_T ssGetT(const SimStruct *S) { return S->t; }

static inline void ssSetNumSFcnParams(SimStruct *S, int_T n) { S->numSFcnParams = n; }
static inline int_T ssGetNumSFcnParams(const SimStruct *S) { return S->numSFcnParams; }
static inline int_T ssGetSFcnParamsCount(const SimStruct *S) { return S->sfcnParamsCount; }
static inline const mxArray *ssGetSFcnParam(const SimStruct *S, int_T i) {
  return i >= 0 && i < S->sfcnParamsCount ? S->sfcnParams[i] : NULL;
}

static inline int_T ssSetNumInputPorts(SimStruct *S, int_T n) { return S->host->setNumInputPorts(S, n); }
static inline int_T ssSetNumOutputPorts(SimStruct *S, int_T n) { return S->host->setNumOutputPorts(S, n); }
static inline int_T ssGetNumInputPorts(const SimStruct *S) { return S->numInputPorts; }
static inline int_T ssGetNumOutputPorts(const SimStruct *S) { return S->numOutputPorts; }

static inline struct ssInputPort *ss_input_port(SimStruct *S, int_T k) {
  if (k >= 0 && k < S->numInputPorts) return &S->inputPorts[k];
  ssSetErrorStatus(S, "input port index out of range");
  return NULL;
}

static inline struct ssOutputPort *ss_output_port(SimStruct *S, int_T k) {
  if (k >= 0 && k < S->numOutputPorts) return &S->outputPorts[k];
  ssSetErrorStatus(S, "output port index out of range");
  return NULL;
}

/* A port attribute setter: writes one field of a port record. */
#define SS_PORT_SETTER(name, lookup, port_type, field)  \
  static inline int_T name(SimStruct *S, int_T k, int_T v) { \
    struct port_type *p = lookup(S, k);                   \
    if (p) p->field = v;                                 \
    return p != NULL;                                    \
  }

SS_PORT_SETTER(ssSetInputPortDataType, ss_input_port, ssInputPort, dataType)
SS_PORT_SETTER(ssSetInputPortWidth, ss_input_port, ssInputPort, width)
SS_PORT_SETTER(ssSetInputPortFrameData, ss_input_port, ssInputPort, frameData)
SS_PORT_SETTER(ssSetInputPortComplexSignal, ss_input_port, ssInputPort, complexSignal)
SS_PORT_SETTER(ssSetInputPortDirectFeedThrough, ss_input_port, ssInputPort, directFeedThrough)
SS_PORT_SETTER(ssSetInputPortRequiredContiguous, ss_input_port, ssInputPort, requiredContiguous)
SS_PORT_SETTER(ssSetOutputPortDataType, ss_output_port, ssOutputPort, dataType)
SS_PORT_SETTER(ssSetOutputPortFrameData, ss_output_port, ssOutputPort, frameData)
SS_PORT_SETTER(ssSetOutputPortComplexSignal, ss_output_port, ssOutputPort, complexSignal)

static inline InputRealPtrsType ssGetInputPortRealSignalPtrs(SimStruct *S, int_T k) {
  struct ssInputPort *p = ss_input_port(S, k);
  return p ? p->realSignalPtrs : NULL;
}
static inline InputPtrsType ssGetInputPortSignalPtrs(SimStruct *S, int_T k) {
  struct ssInputPort *p = ss_input_port(S, k);
  return p ? p->signalPtrs : NULL;
}

static inline int_T ssSetOutputPortVectorDimension(SimStruct *S, int_T k, int_T w) {
  struct ssOutputPort *p = ss_output_port(S, k);
  if (!p || (w < 0 && w != DYNAMICALLY_SIZED)) return 0;
  p->width = w;
  p->numDimensions = 1;
  return 1;
}
static inline int_T ssSetOutputPortWidth(SimStruct *S, int_T k, int_T w) {
  return ssSetOutputPortVectorDimension(S, k, w);
}
static inline real_T *ssGetOutputPortRealSignal(SimStruct *S, int_T k) {
  struct ssOutputPort *p = ss_output_port(S, k);
  return p ? p->signal : NULL;
}

static inline void ssSetNumSampleTimes(SimStruct *S, int_T n) { S->numSampleTimes = n; }
static inline void ssSetSampleTime(SimStruct *S, int_T i, time_T v) {
  if (i >= 0 && i < SS_MAX_SAMPLE_TIMES && i < S->numSampleTimes)
    S->sampleTimes[i] = v;
  else
    ssSetErrorStatus(S, "sample time index out of range");
}
static inline void ssSetOffsetTime(SimStruct *S, int_T i, time_T v) {
  if (i >= 0 && i < SS_MAX_SAMPLE_TIMES && i < S->numSampleTimes)
    S->offsetTimes[i] = v;
  else
    ssSetErrorStatus(S, "sample time index out of range");
}
static inline void ssSetSimStateCompliance(SimStruct *S, ssSimStateCompliance c) {
  S->sizeFlags.simStateCompliance = (unsigned int)c & 7u;
}
/* The default rule for inheriting a sample time under model reference. */
static inline void ssSetModelReferenceSampleTimeDefaultInheritance(SimStruct *S) { S->sizeFlags.modelRefTsInhRule = 1; }
static inline void ssSetOptions(SimStruct *S, uint32_T options) { S->options = options; }

#ifdef __cplusplus
}
#endif

#endif
