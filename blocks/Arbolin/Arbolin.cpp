/* Arbolin: bridge front end with a trim of both divider capacitances.
 * Parameters: Transformer (9), TIAs (6), DiffAmp (5), sample time (1).
 * Inputs: excitation, two sense capacitances, mode code, two trim codes,
 * amplitude. Outputs: complex front-end phasor, amplitude. */
#define S_FUNCTION_NAME Arbolin
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

#include "block_shell.h"
#include "front_end_outputs.h"

/* Transformer elements after the shared ones (whose divider capacitances
 * are here the base values), and input ports after the shared ones. */
enum { divider_step_capacitance = 7, coupling_coefficient = 8, transformer_elements = 9 };
enum { trim_code_1 = 4, trim_code_2 = 5, diffamp_input_amplitude = 6, input_ports = 7 };

static_assert(transformer_elements == 9, "the Transformer messages spell out its length");
static const struct block_parameter parameters[] = FRONT_END_PARAMETERS(9);

static const struct block_declaration declaration = {4, parameters, input_ports, 1};

#define MDL_CHECK_PARAMETERS
BLOCK_SHELL_METHODS(declaration)

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  const real_T *tr = shell_parameter(S, 0);
  const struct tia_stage tia = shell_tia_stage(shell_parameter(S, 1));
  const struct diffamp_stage diffamp = shell_diffamp_stage(shell_parameter(S, 2));

  const struct front_end_inputs in = shell_front_end_inputs(S, diffamp_input_amplitude);
  /* Each divider is its base value plus a whole number of equal steps. */
  const double n1 = (double)trim_steps(shell_real_input(S, trim_code_1));
  const double n2 = (double)trim_steps(shell_real_input(S, trim_code_2));
  const struct bridge_arms arms = {tr[arm1_inductance],
                                   tr[arm2_inductance],
                                   tr[common_inductance],
                                   tr[arm1_parallel_capacitance],
                                   tr[arm2_parallel_capacitance],
                                   tr[coupling_coefficient],
                                   tr[divider1_capacitance] + (tr[divider_step_capacitance] * n1),
                                   tr[divider2_capacitance] + (tr[divider_step_capacitance] * n2)};

  const struct front_end_result r = front_end_response(&arms, &tia, &diffamp, &in);
  shell_write_front_end(S, &r);
}

#include "simulink.c"
