/* How the two front-end blocks hand a front-end result to their ports. */
#ifndef CAPFRONT_FRONT_END_OUTPUTS_H
#define CAPFRONT_FRONT_END_OUTPUTS_H

#include "block_shell.h"
#include "front_end_response.h"

/* The front-end blocks' dialog parameters; they differ only in the length
 * of the Transformer vector. */
#define FRONT_END_PARAMETERS(transformer_length)                                                   \
  {{"1st parameter to S-function must be real \"Transformer\"",                                         \
    "1st parameter to S-function must have at least " #transformer_length " elements \"Transformer\"",  \
    transformer_length},                                                                              \
   {"2nd parameter to S-function must be real \"TIAs\"",                                                \
    "2nd parameter to S-function must have at least 6 elements \"TIAs\"", 6},                           \
   {"3rd parameter to S-function must be real \"DiffAmp\"",                                             \
    "3rd parameter to S-function must have at least 5 elements \"DiffAmp\"", 5},                        \
   {"4th parameter to S-function must be real \"sample time\"",                                         \
    "4th parameter to S-function must have at least 1 element \"sample time\"", 1}}

/* An invalid mode code is reported at every such hit; the phasor drops to
 * zero and the amplitude output keeps its last value. */
static inline void shell_write_front_end(SimStruct *S, const struct front_end_result *r) {
  if (!r->mode_valid) {
    mexPrintf("HR/WR Mode Error!");
    shell_write_phasor(S, 0.0, 0.0);
    return;
  }
  shell_write_phasor(S, r->y_re, r->y_im);
  shell_write_amplitude(S, r->amplitude);
}

static inline struct tia_stage shell_tia_stage(const real_T *p) {
  struct tia_stage t = {p[0], p[1], p[2], p[3], p[4], p[5]};
  return t;
}

static inline struct diffamp_stage shell_diffamp_stage(const real_T *p) {
  struct diffamp_stage d = {p[0], p[1], p[2], p[3], p[4]};
  return d;
}

#endif
