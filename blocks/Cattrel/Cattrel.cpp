/* Cattrel: band-pass filter stage at the carrier.
 * Parameters: BP Filter (14), sample time (1).
 * Inputs: complex phasor, amplitude. Outputs: filtered phasor, amplitude. */
#define S_FUNCTION_NAME Cattrel
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

#include "band_pass_response.h"
#include "block_shell.h"

// In dialog order. The filter reads up to element 13, so 14 are required, element 9 included
// although it is not used.
static const struct block_parameter parameters[] = {
    {"1st parameter to S-function must be real \"BP Filter\"",
     "1st parameter to S-function must have at least 14 elements \"BP Filter\"", 14},
    {"2nd parameter to S-function must be real \"sample time\"",
     "2nd parameter to S-function must have at least 1 element \"sample time\"", 1},
};

// The sample time must stay the last of the two parameters, where the shell reads it; the final 0
// leaves the complexity of output 1 undeclared.
static const struct block_declaration declaration = {2, parameters, 2, 0};

#define MDL_CHECK_PARAMETERS
BLOCK_SHELL_METHODS(declaration)

static void mdlOutputs(SimStruct *S, int_T tid) {
  (void)tid;
  // Input 0 is read as a real and imaginary pair, input 1 as one real.
  real_T x_re, x_im;
  shell_complex_input(S, 0, &x_re, &x_im);
  const struct band_pass_result r = band_pass_response(shell_parameter(S, 0), x_re, x_im, shell_real_input(S, 1));
  shell_write_phasor(S, r.out_re, r.out_im);
  shell_write_amplitude(S, r.amplitude);
}

#include "simulink.c"
