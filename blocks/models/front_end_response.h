/* Steady-state response at the carrier of the bridge front end: transformer
 * bridge with two capacitive arms, trans-impedance stage and the two-mode
 * differential amplifier. A pure function of plain records; each formula is
 * evaluated in the order written (the results are fixed to the last bit), and
 * pow(x, 2.0) is the library call, not x*x: build with -fno-builtin-pow. */
#ifndef CAPFRONT_FRONT_END_RESPONSE_H
#define CAPFRONT_FRONT_END_RESPONSE_H

#include <math.h>
#include <stdint.h>

#include "carrier.h"

struct bridge_arms {
  double L1, L2, Lc; /* arm and common inductances */
  double Cp1, Cp2;   /* fixed capacitances in parallel with the sense capacitances */
  double k;          /* coupling of both arm windings to the common winding */
  double Cd1, Cd2;   /* divider capacitances, trim already applied */
};

struct tia_stage {
  double Cs1, Cs2; /* series capacitances */
  double Cin, Cf;  /* input and feedback capacitances */
  double A, tau;   /* open-loop gain A/(1 + j*omega*tau) */
};

struct diffamp_stage {
  double R0, Rq, Rf; /* input, parallel (mode 1) and feedback resistances */
  double Cc, Cfb;    /* coupling and feedback (mode 1) capacitances */
};

struct front_end_inputs {
  double V;      /* bridge excitation */
  double C1, C2; /* sense capacitances of the two arms */
  double m;      /* mode code, as read */
  double a;      /* amplitude passed through the differential amplifier */
};

struct front_end_result {
  int mode_valid;
  double y_re, y_im; /* phasor at the differential-amplifier output */
  double amplitude;  /* a times the amplifier's gain magnitude; valid mode only */
};

/* Trim steps from a trim code: |trunc(t)|. A code whose truncation (or its
 * magnitude) lies outside the 32-bit range counts the most steps there are,
 * and NaN counts none, so no out-of-range double is converted. */
static inline int32_t trim_steps(double t) {
  if (isnan(t)) return 0;
  double magnitude = fabs(trunc(t));
  if (magnitude > 2147483647.0) return INT32_MAX;
  return (int32_t)magnitude;
}

/* The mode code is valid when it truncates to 0 or 1, that is -1 < m < 2;
 * NaN and the infinities are invalid. */
static inline int front_end_mode(double m, int *mode) {
  if (!(m > -1.0 && m < 2.0)) return 0;
  *mode = m >= 1.0 ? 1 : 0;
  return 1;
}

static inline struct front_end_result front_end_response(const struct bridge_arms *b, const struct tia_stage *t,
                                                         const struct diffamp_stage *d,
                                                         const struct front_end_inputs *in) {
  const double w2 = omega * omega;

  const double M1 = b->k * sqrt(b->L1 * b->Lc);
  const double M2 = b->k * sqrt(b->L2 * b->Lc);

  const double r1 = b->Cd1 / ((b->Cd1 + b->Cp1) + in->C1);
  const double r2 = b->Cd2 / ((b->Cd2 + b->Cp2) + in->C2);

  /* Amplifier capacitances seen through the series capacitances; Cx with
   * the feedback capacitance multiplied by the DC loop gain. */
  const double g = (1.0 / t->Cs1) + (1.0 / t->Cs2);
  const double Cx = 0.5 * (((t->A + 1.0) * t->Cf) + t->Cin);
  const double Kx = (Cx * g) + 1.0;
  const double Cy = 0.5 * (t->Cf + t->Cin);
  const double Ky = (Cy * g) + 1.0;

  const double S = (-t->A) * (((M1 * r1) * in->C1) - ((M2 * r2) * in->C2));
  const double E1 = (M1 * r1) * (in->C1 + b->Cp1);
  const double E2 = (M2 * r2) * (in->C2 + b->Cp2);

  const double Pn = ((b->Lc * Cx) + (E1 * Kx)) + (E2 * Kx);
  const double Qn = t->tau * (((b->Lc * Cy) + (E1 * Ky)) + (E2 * Ky));
  const double P = Kx - (Pn * w2);
  const double Q = (t->tau * Ky) - (Qn * w2);
  const double Den = pow(P, 2.0) + (w2 * pow(Q, 2.0));

  const double Xre = ((((-in->V) * S) * w2) * P) / Den;
  const double Xim = ((((in->V * S) * w2) * omega) * Q) / Den;

  const double Rp = 1.0 / ((1.0 / d->Rq) + (1.0 / d->Rf));
  const double td = d->R0 * d->Cc;
  /* The gain Rf/R0 times the time constant R0*Cc, kept in this form. */
  const double G0 = ((d->Rf / d->R0) * d->R0) * d->Cc;
  const double Den0 = ((w2 * td) * td) + 1.0;
  const double Gm = Rp * d->Cc;
  const double Em = ((d->R0 * Rp) * d->Cc) * d->Cfb;
  const double Fm = (Rp * d->Cc) * ((d->R0 / Rp) + (d->Cfb / d->Cc));
  const double Den1 = pow(1.0 - (w2 * Em), 2.0) + ((w2 * Fm) * Fm);

  struct front_end_result r = {0, 0.0, 0.0, 0.0};
  int mode;
  if (!front_end_mode(in->m, &mode)) return r;
  r.mode_valid = 1;
  if (mode == 0) {
    /* First-order stage: Rf alone in the feedback path. */
    r.y_re = ((((Xre * w2) * td) * G0) - ((Xim * omega) * G0)) / Den0;
    r.y_im = ((((Xim * w2) * td) * G0) + ((Xre * omega) * G0)) / Den0;
    r.amplitude = ((in->a * omega) * G0) / sqrt(((w2 * td) * td) + 1.0);
  } else {
    /* Second-order stage: Rf parallel Rq, with Cfb, in the feedback path. */
    r.y_re = ((((Xre * w2) * Fm) * Gm) - (((Xim * omega) * Gm) * (1.0 - (w2 * Em)))) / Den1;
    r.y_im = ((((Xim * w2) * Fm) * Gm) + (((Xre * omega) * Gm) * (1.0 - (w2 * Em)))) / Den1;
    r.amplitude = ((in->a * omega) * Gm) / sqrt(pow(1.0 - (w2 * Em), 2.0) + pow(omega * Fm, 2.0));
  }
  return r;
}

#endif
