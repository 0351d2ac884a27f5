/* Host side of the MEX library: where the text that plug-ins print goes. */
#ifndef CAPFRONT_MEX_HOST_H
#define CAPFRONT_MEX_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*mex_print_sink)(void *context, const char *text);

/* Routes mexPrintf text on the calling thread to `sink` (standard output
 * when null); returns the sink and context in force before. */
void mex_set_print_sink(mex_print_sink sink, void *context, mex_print_sink *previous_sink, void **previous_context);

#ifdef __cplusplus
}
#endif

#endif
