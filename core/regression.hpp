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
// stated below, start no thread and call nothing of the platform. They run the
// fastest kernel path the CPU has (dispatch.hpp); each one also takes RunOptions
// that choose the path, for tests and benchmarks: every choice gives the same bits.
#ifndef GAVREL_CORE_REGRESSION_HPP
#define GAVREL_CORE_REGRESSION_HPP

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dispatch.hpp"
#include "kernel_constants.hpp"
#include "matrix.hpp"

namespace gavrel {

// pi to 15 significant digits, 3.14159265358979 (7 ulp below the double nearest pi);
// the kernel's normalising coefficient is defined with it.
constexpr double Pi15 = 0x1.921fb54442d11p+1;  // bits 0x400921FB54442D11

// The quiet NaN that x86 produces for 0/0 (bits 0xFFF8000000000000).
constexpr double CanonicalNaN = std::bit_cast<double>(std::uint64_t(0xFFF8000000000000u));

// The constants of kernel_constants.hpp for the bandwidth h; the doubles are those
// that NormDist computes on every call.
KernelConstants KernelConstantsFor(double h);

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

// How an estimator runs.
struct RunOptions {
    KernelPath path;  // a SIMD path this CPU cannot run falls back to SSE2
    // Fits only: at most this many bytes keep kernel products for reuse, since
    // K(i, j) and K(j, i) are the same double: the coordinate differences enter only
    // squared, and a NaN difference (whichever NaN it carries) lands on the floor.
    std::size_t symmetric_store_bytes;
};

// What the estimators without RunOptions use: the fastest path, and for fits with d
// columns a store of up to DefaultSymmetricStoreBytes when d >= MinColumnsToStore.
// A stored product saves d kernel factors, but the store is fresh memory in every
// call (as a Windows heap gives it), whose first touch cost about as much as the
// saving at d = 1 where measured (docs/benchmarks.md).
constexpr std::size_t DefaultSymmetricStoreBytes = std::size_t(8) << 20;
constexpr std::int32_t MinColumnsToStore = 2;
RunOptions FastestRunOptions(std::int32_t d);

// The band of a fit's stored products over `rows` points with a store of at most
// `bytes`: each block of 8 points reads its products with the points of the `band`
// blocks before it from the store (0: none stored).
std::int32_t SymmetricStoreBand(std::size_t bytes, std::int32_t rows);

// NormDist(x[i], h) for i < count into out[i], on `path`.
void NormDists(const double* x, std::int32_t count, double h, KernelPath path, double* out);

// Fitted value at every row of `predictors` (n x d) from all n rows. Column c of the
// n x q result is the fit of column c of `responses` (n x q, the same n), the
// weights computed once per row; column 0 is the one-column fit bit for bit.
Matrix FitInSample(const Matrix& predictors, const Matrix& responses, double h);
Matrix FitInSample(const Matrix& predictors, const Matrix& responses, double h, const RunOptions& run);

// Prediction at every row of `points` (m x d) from the training rows `predictors`
// (n x d) and column 0 of `responses` (n x q, q >= 1); the result is m x 1.
Matrix PredictAt(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points);
Matrix PredictAt(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points,
                 const RunOptions& run);

// Prediction at every row of `points` for every column of `responses` (n x q, q >= 1):
// column c of the m x q result is the prediction of column c, the weights formed once
// per point. Each column has the bits of PredictAt called with that column alone, so
// column 0 is PredictAt's result.
Matrix PredictAtColumns(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points);
Matrix PredictAtColumns(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points,
                        const RunOptions& run);

// Leave-one-out fit: row r of the n x q result is the estimate at row r of
// `predictors` from every other row, in row order (the bits of PredictAt over the
// reduced training set). n = 1 gives +0.0.
Matrix FitLeaveOneOut(const Matrix& predictors, const Matrix& responses, double h);
Matrix FitLeaveOneOut(const Matrix& predictors, const Matrix& responses, double h, const RunOptions& run);

// Rows [first, last) of FitLeaveOneOut's result, each from all the other n training
// rows, written into the same rows of `fitted` (n x q), whose other rows are left as
// they are. Every row has the bits of FitLeaveOneOut's row, however the rows are
// split, so disjoint ranges may be fitted at once into one result. A range shares
// stored products only among its own rows: ranges do more work in all than one call.
// Throws std::invalid_argument unless 0 <= first <= last <= n and `fitted` is n x q.
void FitLeaveOneOutRows(const Matrix& predictors, const Matrix& responses, double h, std::int32_t first,
                        std::int32_t last, Matrix& fitted);
void FitLeaveOneOutRows(const Matrix& predictors, const Matrix& responses, double h, std::int32_t first,
                        std::int32_t last, Matrix& fitted, const RunOptions& run);

// Working memory of fits, for a caller that fits one range of rows many times (a
// search's fits on one thread): kept from one fit to the next, it spares each fit
// asking the heap afresh for its buffers, which on a Windows heap costs page faults
// and makes threads that ask at once wait for each other. It only grows; nothing in it
// carries from one fit into the next's result, so a fit has the same bits with it.
struct FitScratch {
    std::unique_ptr<double[]> buffers, store;
    std::uint64_t buffers_doubles = 0, store_doubles = 0;  // what each holds, aligned
};
void FitLeaveOneOutRows(const Matrix& predictors, const Matrix& responses, double h, std::int32_t first,
                        std::int32_t last, Matrix& fitted, const RunOptions& run, FitScratch& scratch);

}  // namespace gavrel

#endif  // GAVREL_CORE_REGRESSION_HPP
