/* The 100 kHz carrier shared by the block models. */
#ifndef CAPFRONT_CARRIER_H
#define CAPFRONT_CARRIER_H

/* 2*pi*1e5 as double arithmetic gives it with pi the double nearest to pi:
 * one unit in the last place below the double nearest the exact value. */
static const double omega = 628318.5307179586;

#endif
