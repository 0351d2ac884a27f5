// The guarded math of the component equations: each function replaces an
// argument that would raise a domain error or a division by zero. Every test
// is an ordered comparison, so a NaN argument takes the last branch.
#pragma once

// The square root that keeps the sign of its argument: -sqrt(-x) below zero.
double signed_sqrt(double x);
double clamped_asin(double x);
double clamped_acos(double x);
// a / b, with a zero divisor of either sign replaced by +1e-16.
double guarded_divide(double a, double b);
// The logarithms floored at 2.5e-308, a normal double just above the smallest one.
double clamped_log(double x);
double clamped_log10(double x);
// pow, falling back to the sign-symmetric power -pow(-base, exponent)
// whenever pow's own result is not finite.
double signed_pow(double base, double exponent);
double sign_of(double x);
