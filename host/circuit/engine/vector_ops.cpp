/*
 * Element-wise loops over the raw arrays of serial vectors, reached through the function pointers
 * of a vector's operation table. use_plain_loops fills ten entries of that table and leaves the
 * others as they were. The two norms divide the sums that the square-sum functions return, and the
 * operations on arrays of vectors return 0 for success. Lengths are read from one vector per call,
 * so the vectors of a call must be equally long.
 */
#include "vector_ops.h"

#include <cmath>

namespace capfront::circuit {

namespace {

// NV_DATA_S reaches into the serial content without checking the vector's kind, so only serial
// vectors may come here.
inline double* data(N_Vector v) { return NV_DATA_S(v); }
inline sunindextype length(N_Vector v) { return NV_LENGTH_S(v); }

void linear_sum(realtype a, N_Vector x, realtype b, N_Vector y, N_Vector z) {
  const double *xd = data(x), *yd = data(y);
  double* zd = data(z);
  // z may be x or y: each index is read before it is written.
  for (sunindextype i = 0, n = length(z); i < n; ++i) zd[i] = a * xd[i] + b * yd[i];
}

void constant(realtype c, N_Vector z) {
  double* zd = data(z);
  for (sunindextype i = 0, n = length(z); i < n; ++i) zd[i] = c;
}

void scale(realtype c, N_Vector x, N_Vector z) {
  const double* xd = data(x);
  double* zd = data(z);
  for (sunindextype i = 0, n = length(z); i < n; ++i) zd[i] = c * xd[i];
}

realtype weighted_square_sum(N_Vector x, N_Vector w) {
  const double *xd = data(x), *wd = data(w);
  double sum = 0.0;
  for (sunindextype i = 0, n = length(x); i < n; ++i) {
    const double p = xd[i] * wd[i];
    sum += p * p;
  }
  return sum;
}

realtype weighted_square_sum_masked(N_Vector x, N_Vector w, N_Vector id) {
  const double *xd = data(x), *wd = data(w), *md = data(id);
  double sum = 0.0;
  for (sunindextype i = 0, n = length(x); i < n; ++i)
    if (md[i] > 0.0) {
      const double p = xd[i] * wd[i];
      sum += p * p;
    }
  return sum;
}

realtype wrms_norm(N_Vector x, N_Vector w) {
  return std::sqrt(weighted_square_sum(x, w) / static_cast<double>(length(x)));
}

// The mask drops terms from the sum but the divisor stays the full length: products 3 and 4 with
// id 1 and 0 give sqrt(9 / 2), not 3.
realtype wrms_norm_masked(N_Vector x, N_Vector w, N_Vector id) {
  return std::sqrt(weighted_square_sum_masked(x, w, id) / static_cast<double>(length(x)));
}

// z = sum c[k] X[k]; z may be X[0].
int linear_combination(int count, realtype* c, N_Vector* X, N_Vector z) {
  double* zd = data(z);
  const sunindextype n = length(z);
  // A single term has to leave here, since the general path below reads X[1].
  if (count == 1) {
    scale(c[0], X[0], z);
    return 0;
  }
  // In place, X[0] is scaled before anything is added to it. z must not be a later X[k], which
  // would be overwritten before it is read.
  if (X[0] == z) {
    if (c[0] != 1.0)
      for (sunindextype i = 0; i < n; ++i) zd[i] *= c[0];
    for (int k = 1; k < count; ++k) {
      const double* xd = data(X[k]);
      for (sunindextype i = 0; i < n; ++i) zd[i] += c[k] * xd[i];
    }
    return 0;
  }
  const double *x0 = data(X[0]), *x1 = data(X[1]);
  for (sunindextype i = 0; i < n; ++i) zd[i] = c[0] * x0[i] + c[1] * x1[i];
  for (int k = 2; k < count; ++k) {
    const double* xd = data(X[k]);
    for (sunindextype i = 0; i < n; ++i) zd[i] += c[k] * xd[i];
  }
  return 0;
}

// Z[k] = a[k] x + Y[k].
int scale_add_multi(int count, realtype* a, N_Vector x, N_Vector* Y, N_Vector* Z) {
  // Each k reads x again, so writing a Z[k] must not change x; Z[k] may be Y[k].
  const double* xd = data(x);
  const sunindextype n = length(x);
  for (int k = 0; k < count; ++k) {
    const double* yd = data(Y[k]);
    double* zd = data(Z[k]);
    for (sunindextype i = 0; i < n; ++i) zd[i] = a[k] * xd[i] + yd[i];
  }
  return 0;
}

// Z[k] = a X[k] + b Y[k].
int linear_sum_array(int count, realtype a, N_Vector* X, realtype b, N_Vector* Y, N_Vector* Z) {
  for (int k = 0; k < count; ++k) linear_sum(a, X[k], b, Y[k], Z[k]);
  return 0;
}

}  // namespace

void use_plain_loops(N_Vector v) {
  auto* ops = v->ops;
  ops->nvlinearsum = linear_sum;
  ops->nvconst = constant;
  ops->nvscale = scale;
  ops->nvwrmsnorm = wrms_norm;
  ops->nvwrmsnormmask = wrms_norm_masked;
  ops->nvwsqrsumlocal = weighted_square_sum;
  ops->nvwsqrsummasklocal = weighted_square_sum_masked;
  ops->nvlinearcombination = linear_combination;
  ops->nvscaleaddmulti = scale_add_multi;
  ops->nvlinearsumvectorarray = linear_sum_array;
}

}  // namespace capfront::circuit
