/* How the two front-end blocks hand a front-end result to their ports. */
#ifndef CAPFRONT_FRONT_END_OUTPUTS_H
#define CAPFRONT_FRONT_END_OUTPUTS_H

#include "block_shell.h"
#include "front_end_response.h"

/* The leading elements of the Transformer vector, the same in both
 * front-end blocks (each block names the ones after them). */
enum {
  arm1_inductance = 0,
  arm2_inductance = 1,
  common_inductance = 2,
  arm1_parallel_capacitance = 3,
  arm2_parallel_capacitance = 4,
  divider1_capacitance = 5,
  divider2_capacitance = 6
};

/* The leading input ports, the same in both front-end blocks; each block
 * names the ones after them, its amplitude input last. */
enum { excitation_amplitude = 0, sense_capacitance_1 = 1, sense_capacitance_2 = 2, hr_wr_mode = 3 };

static inline struct front_end_inputs shell_front_end_inputs(SimStruct *S, int_T amplitude_port) {
  struct front_end_inputs in = {shell_real_input(S, excitation_amplitude), shell_real_input(S, sense_capacitance_1),
                                shell_real_input(S, sense_capacitance_2), shell_real_input(S, hr_wr_mode),
                                shell_real_input(S, amplitude_port)};
  return in;
}

/* Elements of the TIAs and DiffAmp vectors, the same in both front-end
 * blocks. */
enum {
  tia_series_capacitance_1 = 0,
  tia_series_capacitance_2 = 1,
  tia_input_capacitance = 2,
  tia_feedback_capacitance = 3,
  tia_open_loop_gain = 4,
  tia_time_constant = 5,
  tia_elements = 6
};
enum {
  diffamp_input_resistance = 0,
  diffamp_parallel_resistance = 1,
  diffamp_feedback_resistance = 2,
  diffamp_coupling_capacitance = 3,
  diffamp_feedback_capacitance = 4,
  diffamp_elements = 5
};
/* The parameter messages below spell these lengths out. */
static_assert(tia_elements == 6 && diffamp_elements == 5, "update the TIAs and DiffAmp messages");

/* The front-end blocks' dialog parameters; they differ only in the length
 * of the Transformer vector. */
#define FRONT_END_PARAMETERS(transformer_length)                                                   \
  {{"1st parameter to S-function must be real \"Transformer\"",                                         \
    "1st parameter to S-function must have at least " #transformer_length " elements \"Transformer\"",  \
    transformer_length},                                                                              \
   {"2nd parameter to S-function must be real \"TIAs\"",                                                \
    "2nd parameter to S-function must have at least 6 elements \"TIAs\"", tia_elements},                \
   {"3rd parameter to S-function must be real \"DiffAmp\"",                                             \
    "3rd parameter to S-function must have at least 5 elements \"DiffAmp\"", diffamp_elements},         \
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
  struct tia_stage t = {p[tia_series_capacitance_1], p[tia_series_capacitance_2], p[tia_input_capacitance],
                        p[tia_feedback_capacitance],  p[tia_open_loop_gain],       p[tia_time_constant]};
  return t;
}

static inline struct diffamp_stage shell_diffamp_stage(const real_T *p) {
  struct diffamp_stage d = {p[diffamp_input_resistance], p[diffamp_parallel_resistance],
                            p[diffamp_feedback_resistance], p[diffamp_coupling_capacitance],
                            p[diffamp_feedback_capacitance]};
  return d;
}

#endif
