/* Brevane: bridge front end with fixed divider capacitances.
 * Parameters: Transformer (8), TIAs (6), DiffAmp (5), sample time (1).
 * Inputs: excitation, two sense capacitances, mode code, amplitude.
 * Outputs: complex front-end phasor, amplitude. */
#define S_FUNCTION_NAME Brevane
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

#include "block_shell.h"
#include "front_end_outputs.h"

static const struct block_parameter parameters[] = FRONT_END_PARAMETERS(8);

static const struct block_declaration declaration = {4, parameters, 5, 1};

#define MDL_CHECK_PARAMETERS
BLOCK_SHELL_METHODS(declaration)

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  const real_T *tr = shell_parameter(S, 0);
  const struct tia_stage tia = shell_tia_stage(shell_parameter(S, 1));
  const struct diffamp_stage diffamp = shell_diffamp_stage(shell_parameter(S, 2));
  const struct bridge_arms arms = {tr[0], tr[1], tr[2], tr[3], tr[4], tr[7], tr[5], tr[6]};
  const struct front_end_inputs in = {shell_real_input(S, 0), shell_real_input(S, 1), shell_real_input(S, 2),
                                      shell_real_input(S, 3), shell_real_input(S, 4)};

  const struct front_end_result r = front_end_response(&arms, &tia, &diffamp, &in);
  shell_write_front_end(S, &r);
}

#include "simulink.c"
