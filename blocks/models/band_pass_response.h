/* Steady-state response at the carrier of the band-pass filter: a unity-gain
 * Sallen-Key high-pass section followed by an inverting multiple-feedback
 * low-pass section, on a phasor and on an amplitude. Products are taken left
 * to right as written; a square is the value times itself. */
#ifndef CAPFRONT_BAND_PASS_RESPONSE_H
#define CAPFRONT_BAND_PASS_RESPONSE_H

#include <math.h>

#include "carrier.h"

/* Elements of the filter's parameter vector; element 9 is never read. */
enum {
  hp_shunt_resistance_1 = 0,
  hp_shunt_resistance_2 = 1,
  hp_feedback_resistance = 2,
  hp_capacitance_1 = 3,
  hp_capacitance_2 = 4,
  lp_input_resistance = 5,
  lp_junction_resistance_1 = 6,
  lp_feedback_resistance = 7,
  lp_junction_resistance_2 = 8,
  lp_feedback_capacitance_1 = 10,
  lp_feedback_capacitance_2 = 11,
  lp_shunt_capacitance = 12,
  output_gain = 13,
  band_pass_elements = 14
};

struct band_pass_result {
  double out_re, out_im; /* filtered phasor, scaled by the output gain */
  double amplitude;      /* amplitude through both sections, sign of the low-pass gain */
};

static inline struct band_pass_result band_pass_response(const double *b, double x_re, double x_im, double a) {
  const double w2 = omega * omega;

  const double R_g = 1.0 / ((1.0 / b[hp_shunt_resistance_1]) + (1.0 / b[hp_shunt_resistance_2]));
  const double A1 = ((R_g * b[hp_feedback_resistance]) * b[hp_capacitance_1]) * b[hp_capacitance_2];
  const double B1 = b[hp_feedback_resistance] * (b[hp_capacitance_1] + b[hp_capacitance_2]);
  const double re1 = 1.0 - (A1 * w2);
  const double D1 = (re1 * re1) + ((w2 * B1) * B1);

  const double k2 = (-b[lp_feedback_resistance]) / b[lp_input_resistance];
  const double R_j = 1.0 / ((1.0 / b[lp_junction_resistance_1]) + (1.0 / b[lp_junction_resistance_2]));
  const double C_f = b[lp_feedback_capacitance_1] + b[lp_feedback_capacitance_2];
  const double A2 = ((b[lp_feedback_resistance] * R_j) * C_f) * b[lp_shunt_capacitance];
  const double B2 = ((R_j + b[lp_feedback_resistance]) * C_f) +
                    (((R_j * b[lp_feedback_resistance]) * C_f) / b[lp_input_resistance]);
  const double re2 = 1.0 - (A2 * w2);
  const double D2 = (re2 * re2) + ((w2 * B2) * B2);

  const double h_re = (((((-x_re) * A1) * w2) * re1) - ((((x_im * w2) * omega) * A1) * B1)) / D1;
  const double h_im = (((((-x_im) * A1) * w2) * re1) + ((((x_re * w2) * omega) * A1) * B1)) / D1;

  const double m1_re = 1.0 - (w2 * A1);
  const double m1_im = omega * B1;
  const double M1 = sqrt((m1_re * m1_re) + (m1_im * m1_im));
  const double g1 = ((a * w2) * A1) / M1;

  const double l_re = (((h_re * k2) * re2) + (((h_im * omega) * k2) * B2)) / D2;
  const double l_im = (((h_im * k2) * re2) - (((h_re * omega) * k2) * B2)) / D2;

  const double m2_re = 1.0 - (w2 * A2);
  const double m2_im = omega * B2;
  const double M2 = sqrt((m2_re * m2_re) + (m2_im * m2_im));

  struct band_pass_result r;
  r.amplitude = (g1 * k2) / M2;
  r.out_re = l_re * b[output_gain];
  r.out_im = l_im * b[output_gain];
  return r;
}

#endif
