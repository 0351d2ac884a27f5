// A value with its exact first and second partials by N voltages, carried
// through the arithmetic of a device's equations by the chain rule (the way
// the expression tree differentiates a behavioural source): the currents'
// partials are the Jacobian, the charges' first partials the capacitances
// and their second partials what the capacitances' change with voltage
// adds to it.
#pragma once

#include <array>
#include <cmath>

namespace capfront::circuit {

template <int N>
struct jet {
  double v = 0.0;
  std::array<double, N> g{};
  std::array<std::array<double, N>, N> h{};

  static jet constant(double x) { return {x, {}, {}}; }
  static jet variable(double x, int k) {
    jet j{x, {}, {}};
    j.g[k] = 1.0;
    return j;
  }
};

// f(u) given f, f' and f'' at u.v.
template <int N>
jet<N> apply(const jet<N>& u, double f, double f1, double f2) {
  jet<N> r{f, {}, {}};
  for (int i = 0; i < N; ++i) {
    r.g[i] = f1 * u.g[i];
    for (int k = 0; k < N; ++k) r.h[i][k] = f2 * u.g[i] * u.g[k] + f1 * u.h[i][k];
  }
  return r;
}

template <int N>
jet<N> operator+(const jet<N>& a, const jet<N>& b) {
  jet<N> r{a.v + b.v, {}, {}};
  for (int i = 0; i < N; ++i) {
    r.g[i] = a.g[i] + b.g[i];
    for (int k = 0; k < N; ++k) r.h[i][k] = a.h[i][k] + b.h[i][k];
  }
  return r;
}

template <int N>
jet<N> operator*(double c, const jet<N>& a) {
  jet<N> r{c * a.v, {}, {}};
  for (int i = 0; i < N; ++i) {
    r.g[i] = c * a.g[i];
    for (int k = 0; k < N; ++k) r.h[i][k] = c * a.h[i][k];
  }
  return r;
}

template <int N>
jet<N> operator-(const jet<N>& a, const jet<N>& b) {
  return a + (-1.0) * b;
}
template <int N>
jet<N> operator+(const jet<N>& a, double c) {
  jet<N> r = a;
  r.v += c;
  return r;
}

template <int N>
jet<N> operator*(const jet<N>& a, const jet<N>& b) {
  jet<N> r{a.v * b.v, {}, {}};
  for (int i = 0; i < N; ++i) {
    r.g[i] = a.g[i] * b.v + a.v * b.g[i];
    for (int k = 0; k < N; ++k)
      r.h[i][k] = a.h[i][k] * b.v + a.g[i] * b.g[k] + a.g[k] * b.g[i] + a.v * b.h[i][k];
  }
  return r;
}

template <int N>
jet<N> reciprocal(const jet<N>& a) {
  const double x = 1.0 / a.v;
  return apply(a, x, -x * x, 2.0 * x * x * x);
}
template <int N>
jet<N> operator/(const jet<N>& a, const jet<N>& b) {
  return a * reciprocal(b);
}

template <int N>
jet<N> sqrt(const jet<N>& a) {
  const double s = std::sqrt(a.v);
  return apply(a, s, 0.5 / s, -0.25 / (s * a.v));
}

template <int N>
jet<N> exp(const jet<N>& a) {
  const double e = std::exp(a.v);
  return apply(a, e, e, e);
}

}  // namespace capfront::circuit
