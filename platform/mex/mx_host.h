/* Host side of the array library: a test switch that makes one array
 * creation fail as if memory had run out, so that a host can show what it
 * does then. Off by default; while off, creating an array counts nothing. */
#ifndef CAPFRONT_MX_HOST_H
#define CAPFRONT_MX_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, the n-th array creation (counting from 1) returns null; every
 * other creation is counted but goes ahead. n = 0 turns the switch off and
 * keeps the count. */
void mx_fail_creation(long n);
/* The creations counted since the switch was last set to a non-zero n. */
long mx_creations_counted(void);

#ifdef __cplusplus
}
#endif

#endif
