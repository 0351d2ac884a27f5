/* What the misbehaving test plug-ins (BadBlock, BadComponent) do wrong, as
 * the environment of the test tells them:
 *   BAD_PLUGIN_FAULT  segv, bus, fpe, ill, abort, exit, loop, overflow, or
 *                     print (a line to standard output through stdio and
 *                     through write(2), the way a careless plug-in logs)
 *   BAD_PLUGIN_IN     the method to misbehave in (load and unload for the
 *                     constructor and destructor)
 *   BAD_PLUGIN_AFTER  the simulated time from which on it misbehaves (0)
 * Nothing set: the plug-in behaves. */
#ifndef CAPFRONT_MISBEHAVE_H
#define CAPFRONT_MISBEHAVE_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Each frame holds a page the compiler cannot drop, so the recursion runs
 * off the end of the stack long before its count runs out. Not checked by
 * the address sanitizer: past a worker thread's stack its shadow may read
 * as another stack's red zone, and the overflow must end in the guard page's
 * trap, as it does in a plain build. */
__attribute__((no_sanitize("address"))) static int misbehave_deeper(volatile char *outer, long depth) {
  volatile char page[4096];
  page[0] = outer ? (char)(outer[0] + 1) : 0;
  if (depth <= 0) return page[0];
  return misbehave_deeper(page, depth - 1) + page[1];
}

/* A store through a null pointer and an integer division by zero: the
 * hardware's traps, not the sanitizer's reports. */
__attribute__((no_sanitize("undefined"))) static void misbehave_store(void) {
  volatile int *nowhere = NULL;
  *nowhere = 1;
}

__attribute__((no_sanitize("undefined"))) static int misbehave_divide(void) {
  volatile int dividend = 7, zero = 0;
  volatile int quotient = dividend / zero;
  return quotient;
}

static void misbehave(const char *method, double t) {
  const char *fault = getenv("BAD_PLUGIN_FAULT");
  const char *in = getenv("BAD_PLUGIN_IN");
  if (!fault || !in || strcmp(in, method) != 0) return;
  const char *after = getenv("BAD_PLUGIN_AFTER");
  if (after && t < atof(after)) return;
  if (strcmp(fault, "segv") == 0) {
    misbehave_store();
  } else if (strcmp(fault, "bus") == 0) {
    raise(SIGBUS);
  } else if (strcmp(fault, "fpe") == 0) {
    misbehave_divide();
  } else if (strcmp(fault, "ill") == 0) {
    __builtin_trap();
  } else if (strcmp(fault, "abort") == 0) {
    abort();
  } else if (strcmp(fault, "exit") == 0) {
    exit(0);
  } else if (strcmp(fault, "loop") == 0) {
    volatile int spinning = 1;
    while (spinning) {
    }
  } else if (strcmp(fault, "overflow") == 0) {
    misbehave_deeper(NULL, 1L << 40);
  } else if (strcmp(fault, "print") == 0) {
    printf("plug-in chatter by printf\n");
    fflush(stdout);
    (void)!write(1, "plug-in chatter by write\n", 25);
  }
}

#endif
