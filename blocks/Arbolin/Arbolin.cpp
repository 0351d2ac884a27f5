/* Arbolin: bridge front end with a trim of both divider capacitances.
 * Parameters: Transformer (9), TIAs (6), DiffAmp (5), sample time (1).
 * Inputs: excitation, two sense capacitances, mode code, two trim codes,
 * amplitude. Outputs: complex front-end phasor, amplitude. */
#define S_FUNCTION_NAME Arbolin
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

#include "block_shell.h"
#include "front_end_outputs.h"

static const struct block_parameter parameters[] = FRONT_END_PARAMETERS(9);

static const struct block_declaration declaration = {4, parameters, 7, 1};

#define MDL_CHECK_PARAMETERS
BLOCK_SHELL_METHODS(declaration)

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  const real_T *tr = shell_parameter(S, 0);
  const struct tia_stage tia = shell_tia_stage(shell_parameter(S, 1));
  const struct diffamp_stage diffamp = shell_diffamp_stage(shell_parameter(S, 2));

  const struct front_end_inputs in = {shell_real_input(S, 0), shell_real_input(S, 1), shell_real_input(S, 2),
                                      shell_real_input(S, 3), shell_real_input(S, 6)};
  /* Each divider is its base value plus a whole number of equal steps. */
  const double n1 = (double)trim_steps(shell_real_input(S, 4));
  const double n2 = (double)trim_steps(shell_real_input(S, 5));
  const struct bridge_arms arms = {tr[0], tr[1], tr[2], tr[3], tr[4], tr[8], tr[5] + (tr[7] * n1), tr[6] + (tr[7] * n2)};

  const struct front_end_result r = front_end_response(&arms, &tia, &diffamp, &in);
  shell_write_front_end(S, &r);
}

#include "simulink.c"
