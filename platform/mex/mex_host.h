/* Host side of the MEX library: where the text that plug-ins print goes. */
#ifndef CAPFRONT_MEX_HOST_H
#define CAPFRONT_MEX_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mex_print_sink)(void *context, const char *text);

/* Where mexPrintf text goes: `sink` with its context (standard output when
 * the sink is null). */
struct mex_print_route {
  mex_print_sink sink;
  void *context;
};

/* Routes mexPrintf text on the calling thread to `sink` (standard output
 * when null); returns the sink and context in force before. */
void mex_set_print_sink(mex_print_sink sink, void *context, mex_print_sink *previous_sink, void **previous_context);

/* The calling thread's route in force itself, for a host that swaps it
 * around every call into a plug-in (a block's sample hit) without a library
 * call each time; valid on that thread only. */
struct mex_print_route *mex_print_route_in_force(void);

#ifdef __cplusplus
}
#endif

#endif
