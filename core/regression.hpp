// Nadaraya-Watson regression with a Gaussian product kernel.
//
// Every value is an IEEE double rounded to nearest, and the order of operations is
// fixed: each coordinate difference, kernel factor, kernel product, partial sum,
// weight and estimate is rounded to double where the code says so, every sum over
// training rows runs in row order from +0.0, and each weight K_j / S is formed
// before it multiplies its response. The three estimators share this arithmetic, so
// the same evaluation point, training rows and responses give the same bits in all.
//
// Degenerate input gives IEEE special values, never an error: a zero weight sum
// (every kernel product 0) or an infinite kernel product gives NaN; h = 0 gives NaN.
// NaN estimates are returned as one canonical NaN (CanonicalNaN), so that results do
// not depend on which NaN operand the hardware propagated.
//
// The estimators allocate their working storage once per call (std::bad_alloc on
// failure), throw std::invalid_argument when the matrix shapes do not match as
// stated below, and call nothing of the platform.
#ifndef GAVREL_CORE_REGRESSION_HPP
#define GAVREL_CORE_REGRESSION_HPP

#include <bit>
#include <cstdint>

#include "exp_floored.hpp"
#include "matrix.hpp"

namespace gavrel {

// pi to 15 significant digits, 3.14159265358979 (7 ulp below the double nearest pi);
// the kernel's normalising coefficient is defined with it.
constexpr double Pi15 = 0x1.921fb54442d11p+1;  // bits 0x400921FB54442D11

// The quiet NaN that x86 produces for 0/0 (bits 0xFFF8000000000000).
constexpr double CanonicalNaN = std::bit_cast<double>(std::uint64_t(0xFFF8000000000000u));

// What a kernel factor needs of the bandwidth h, computed once per estimator call;
// the doubles are those that NormDist computes on every call.
struct KernelConstants {
    double coefficient;      // 1.0 / (sqrt(2.0 * Pi15) * h)
    double twice_h_squared;  // (2.0 * h) * h
};

KernelConstants KernelConstantsFor(double h);

// One kernel factor: ExpFloored(-(x * x) / twice_h_squared) * coefficient.
inline double NormDistWith(double x, KernelConstants k) {
    const double t = -(x * x) / k.twice_h_squared;
    return ExpFloored(t) * k.coefficient;
}

// Density at x of the normal distribution with mean 0 and standard deviation h.
// No argument is treated apart: NormDist(x, -h) = -NormDist(x, h), h = 0 gives NaN.
double NormDist(double x, double h);

// Product over the d coordinates, in column order, of NormDist(point_c - row_c, h),
// starting from 1.0 (so d = 0 gives 1.0).
double KernelProduct(const double* point, const double* row, std::int32_t d, double h);

// The estimate at one point from n training rows: two passes in row order,
//   S = sum_j K_j;  A = sum_j (K_j / S) * y_j,
// with K_j stored in `kernel` and the weights in `weight` (room for n doubles each).
// X has n rows and d = X.cols columns; y holds n responses. n = 0 gives +0.0.
double WeightedMeanAt(const double* point, const Matrix& X, const double* y, double h,
                      double* kernel, double* weight);

// Fitted value at every row of `predictors` (n x d) from all n rows. Column c of the
// n x q result is the fit of column c of `responses` (n x q, the same n), the
// weights computed once per row; column 0 is the one-column fit bit for bit.
Matrix FitInSample(const Matrix& predictors, const Matrix& responses, double h);

// Prediction at every row of `points` (m x d) from the training rows `predictors`
// (n x d) and column 0 of `responses` (n x q, q >= 1); the result is m x 1.
Matrix PredictAt(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points);

// Leave-one-out fit: row r of the n x q result is the estimate at row r of
// `predictors` from every other row, in row order (the bits of PredictAt over the
// reduced training set). n = 1 gives +0.0.
Matrix FitLeaveOneOut(const Matrix& predictors, const Matrix& responses, double h);

}  // namespace gavrel

#endif  // GAVREL_CORE_REGRESSION_HPP
