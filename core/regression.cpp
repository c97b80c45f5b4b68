// The kernel, the weighted mean and the three estimators: the scalar path, and the
// driver that runs the SIMD kernels (kernels.hpp) with the same arithmetic.
#include "regression.hpp"

#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "dispatch.hpp"
#include "exp_floored.hpp"
#include "kernels.hpp"
#include "lanes_scalar.hpp"

namespace gavrel {

KernelConstants KernelConstantsFor(double h) {
    const double s = std::sqrt(2.0 * Pi15);
    KernelConstants k;
    k.coefficient = 1.0 / (s * h);
    k.neg_twice_h_squared = -((2.0 * h) * h);
    k.kd_per_square = exp_detail::InvLn2N / k.neg_twice_h_squared;
    k.debiasing_coefficient = k.coefficient * exp_detail::InvScaleBias;
    const bool scaling_exact = k.debiasing_coefficient * 0x1p64 == k.coefficient;
    k.short_form = std::isfinite(k.kd_per_square) && scaling_exact;
    return k;
}

namespace {

// One kernel factor, e^t * coefficient with t = -(x * x) / ((2.0 * h) * h). The
// division by the negated denominator gives the same t (the sign of a quotient is
// that of its operands, the rounding symmetric); NaN t lands on the floor.
double NormDistWith(double x, const KernelConstants& k) {
    const double x2 = x * x;
    const double t = x2 / k.neg_twice_h_squared;
    const double u = k.short_form ? x2 * k.kd_per_square : t * exp_detail::InvLn2N;
    return ExpFloored<kernels::ScalarLanes>(t, u) * k.coefficient;
}

}  // namespace

double NormDist(double x, double h) { return NormDistWith(x, KernelConstantsFor(h)); }

namespace {

double KernelProductWith(const double* point, const double* row, std::int32_t d, KernelConstants k) {
    double p = 1.0;
    for (std::int32_t c = 0; c < d; ++c) p = NormDistWith(point[c] - row[c], k) * p;
    return p;
}

void RequireShape(bool ok) {
    if (!ok) throw std::invalid_argument("gavrel: matrix shapes do not match");
}

double Canonical(double v) { return v != v ? CanonicalNaN : v; }

// Responses as the sums see them: q columns of n values, row j at y[j * stride].
struct ResponseColumns {
    const double* y;
    std::size_t stride;
    std::int32_t q;
};

// The estimates at one point for every response column, written to out[0..q).
// Training row `left_out` (if in range) is left out of both sums, exactly as if the
// row were absent: nothing is added where it stands.
void WeightedMeansAt(const double* point, const Matrix& X, ResponseColumns y, KernelConstants k,
                     std::int32_t left_out, double* kernel, double* weight, double* out) {
    const std::int32_t n = X.rows;
    const std::int32_t d = X.cols;
    double s = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j == left_out) continue;
        kernel[j] = KernelProductWith(point, X.row(j), d, k);
        s = s + kernel[j];
    }
    for (std::int32_t c = 0; c < y.q; ++c) out[c] = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j == left_out) continue;
        weight[j] = kernel[j] / s;
        const double* yj = y.y + static_cast<std::size_t>(j) * y.stride;
        for (std::int32_t c = 0; c < y.q; ++c) out[c] = weight[j] * yj[c] + out[c];
    }
    for (std::int32_t c = 0; c < y.q; ++c) out[c] = Canonical(out[c]);
}

ResponseColumns AllColumns(const Matrix& responses) {
    return ResponseColumns{responses.values.data(), static_cast<std::size_t>(responses.cols), responses.cols};
}

ResponseColumns FirstColumn(const Matrix& responses) {
    return ResponseColumns{responses.values.data(), static_cast<std::size_t>(responses.cols), 1};
}

using kernels::Estimator;

// Fits rows [first, last) of `predictors` against all of them (FitInSample), or
// against all the others (FitLeaveOneOut), into the same rows of `fitted`.
void ScalarFit(const Matrix& predictors, const Matrix& responses, double h, Estimator estimator, std::int32_t first,
               std::int32_t last, Matrix& fitted) {
    const std::int32_t n = predictors.rows;
    const KernelConstants k = KernelConstantsFor(h);
    std::vector<double> kernel(static_cast<std::size_t>(n));
    std::vector<double> weight(static_cast<std::size_t>(n));
    for (std::int32_t r = first; r < last; ++r) {
        WeightedMeansAt(predictors.row(r), predictors, AllColumns(responses), k,
                        estimator == Estimator::FitLeaveOneOut ? r : -1, kernel.data(), weight.data(), fitted.row(r));
    }
}

Matrix ScalarPredict(const Matrix& predictors, ResponseColumns responses, double h, const Matrix& points) {
    const std::int32_t n = predictors.rows;
    const KernelConstants k = KernelConstantsFor(h);
    Matrix estimates(points.rows, responses.q);
    std::vector<double> kernel(static_cast<std::size_t>(n));
    std::vector<double> weight(static_cast<std::size_t>(n));
    for (std::int32_t r = 0; r < points.rows; ++r) {
        WeightedMeansAt(points.row(r), predictors, responses, k, -1, kernel.data(), weight.data(), estimates.row(r));
    }
    return estimates;
}

// Doubles aligned to 64 bytes, not initialised.
struct AlignedDoubles {
    std::unique_ptr<double[]> owner;
    double* data = nullptr;
};

constexpr std::size_t AlignDoubles = 8;

std::uint64_t RoundUp(std::uint64_t count) { return (count + AlignDoubles - 1) / AlignDoubles * AlignDoubles; }

// Null when `count` doubles cannot be had and nothrow is set; else std::bad_alloc.
// The count is 64-bit so that no size wraps on a 32-bit build.
AlignedDoubles AllocateAligned(std::uint64_t count, bool nothrow) {
    AlignedDoubles a;
    if (count > SIZE_MAX / sizeof(double) - AlignDoubles) {
        if (nothrow) return a;
        throw std::bad_alloc();
    }
    const std::size_t size = static_cast<std::size_t>(count) + AlignDoubles;
    a.owner.reset(nothrow ? new (std::nothrow) double[size] : new double[size]);
    if (!a.owner) return a;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(a.owner.get());
    a.data = a.owner.get() + (AlignDoubles - address / sizeof(double) % AlignDoubles) % AlignDoubles;
    return a;
}

// `count` aligned doubles from `owner` (which holds `held`), allocated afresh only when
// it holds fewer; null when they cannot be had and nothrow is set (owner kept).
double* Reuse(std::unique_ptr<double[]>& owner, std::uint64_t& held, std::uint64_t count, bool nothrow) {
    if (!owner || held < count) {
        AlignedDoubles fresh = AllocateAligned(count, nothrow);
        if (!fresh.data) return nullptr;
        owner = std::move(fresh.owner);
        held = count;
    }
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(owner.get());
    return owner.get() + (AlignDoubles - address / sizeof(double) % AlignDoubles) % AlignDoubles;
}

}  // namespace

// The widest band within `bytes`, and at most half the blocks. That half keeps three
// quarters of the pairs in a quarter of the memory that all of them would take, each
// slot serving three tiles on average: where the store is fresh memory in every call
// (a Windows heap), its page faults then cost less than the products it saves.
std::int32_t SymmetricStoreBand(std::size_t bytes, std::int32_t rows) {
    const std::int32_t blocks = (rows + kernels::BlockRows - 1) / kernels::BlockRows;
    std::int32_t band = 0;
    while (band + 1 <= blocks / 2 && kernels::StoreDoubles(band + 1) <= bytes / sizeof(double)) ++band;
    return band;
}

namespace {

// Runs the estimate of the m points from `x` and the first q columns of y on the SIMD
// path that `run` names, into out (m rows of q). A fit's points are training rows
// [first_row, first_row + m); a prediction's first_row is 0. The buffers come from
// `scratch` when there is one, else from the heap for this call alone.
void SimdEstimate(const Matrix& x, ResponseColumns y, const double* points, std::int32_t m, std::int32_t first_row,
                  Estimator estimator, double h, const RunOptions& run, FitScratch* scratch, double* out) {
    using kernels::BlockRows;
    const std::int32_t n = x.rows;
    if (m == 0) return;

    // Sizes in 64 bits: AllocateAligned refuses what the address space cannot hold,
    // and once it has succeeded every part fits in size_t.
    const std::uint64_t padded_n = (static_cast<std::uint64_t>(n) + BlockRows - 1) / BlockRows * BlockRows;
    const std::uint64_t kernel_rows =
        estimator == Estimator::PredictAt ? padded_n : kernels::KernelRows(n, first_row, m);
    const std::uint64_t kernel_size = BlockRows * kernel_rows;
    const std::uint64_t weight_size = y.q > 1 ? kernel_size : 0;
    const std::uint64_t coords_size = RoundUp(static_cast<std::uint64_t>(x.cols) * BlockRows);
    AlignedDoubles storage;
    if (scratch) {
        storage.data = Reuse(scratch->buffers, scratch->buffers_doubles, kernel_size + weight_size + coords_size, false);
    } else {
        storage = AllocateAligned(kernel_size + weight_size + coords_size, false);
    }

    // The store is a saving, not a need: without room for it the fit runs without.
    AlignedDoubles store;
    std::int32_t band = estimator == Estimator::PredictAt ? 0 : SymmetricStoreBand(run.symmetric_store_bytes, m);
    if (band > 0 && scratch) {
        store.data = Reuse(scratch->store, scratch->store_doubles, kernels::StoreDoubles(band), true);
    } else if (band > 0) {
        store = AllocateAligned(kernels::StoreDoubles(band), true);
    }
    if (!store.data) band = 0;

    kernels::Job job{};
    job.x = x.values.data();
    job.n = n;
    job.d = x.cols;
    job.y = y.y;
    job.y_stride = y.stride;
    job.q = y.q;
    job.points = points;
    job.m = m;
    job.first_row = first_row;
    job.estimator = estimator;
    job.k = KernelConstantsFor(h);
    job.out = out;
    job.out_stride = static_cast<std::size_t>(y.q);
    job.kernel = storage.data;
    job.weight = weight_size ? storage.data + static_cast<std::size_t>(kernel_size) : nullptr;
    job.coords = storage.data + static_cast<std::size_t>(kernel_size + weight_size);
    job.store = kernels::SymmetricStore{store.data, band};
    for (std::size_t i = static_cast<std::size_t>(n) * BlockRows; i < kernel_size; ++i) job.kernel[i] = 0.0;

    kernels::EntryPointsFor(run.path).estimate(job);
    double* const end = out + static_cast<std::size_t>(m) * job.out_stride;
    for (double* v = out; v != end; ++v) *v = Canonical(*v);
}

// Rows [first, last) of a fit into the same rows of `fitted` (n x q, q the responses'
// columns), the others left as they are.
void FitRows(const Matrix& predictors, const Matrix& responses, double h, Estimator estimator, std::int32_t first,
             std::int32_t last, const RunOptions& run, FitScratch* scratch, Matrix& fitted) {
    RequireShape(predictors.rows == responses.rows && fitted.rows == predictors.rows &&
                 fitted.cols == responses.cols);
    if (first < 0 || first > last || last > predictors.rows)
        throw std::invalid_argument("gavrel: the rows are not a range of the training rows");
    if (run.path == KernelPath::Scalar) return ScalarFit(predictors, responses, h, estimator, first, last, fitted);
    if (first == last) return;
    SimdEstimate(predictors, AllColumns(responses), predictors.row(first), last - first, first, estimator, h, run,
                 scratch, fitted.row(first));
}

Matrix Fit(const Matrix& predictors, const Matrix& responses, double h, Estimator estimator, const RunOptions& run) {
    RequireShape(predictors.rows == responses.rows);
    Matrix fitted(predictors.rows, responses.cols);
    FitRows(predictors, responses, h, estimator, 0, predictors.rows, run, nullptr, fitted);
    return fitted;
}

}  // namespace

double KernelProduct(const double* point, const double* row, std::int32_t d, double h) {
    return KernelProductWith(point, row, d, KernelConstantsFor(h));
}

double WeightedMeanAt(const double* point, const Matrix& X, const double* y, double h, double* kernel,
                      double* weight) {
    double estimate = 0.0;
    WeightedMeansAt(point, X, ResponseColumns{y, 1, 1}, KernelConstantsFor(h), -1, kernel, weight, &estimate);
    return estimate;
}

RunOptions FastestRunOptions(std::int32_t d) {
    return RunOptions{FastestPath(), d >= MinColumnsToStore ? DefaultSymmetricStoreBytes : 0};
}

void NormDists(const double* x, std::int32_t count, double h, KernelPath path, double* out) {
    const KernelConstants k = KernelConstantsFor(h);
    if (path == KernelPath::Scalar) {
        for (std::int32_t i = 0; i < count; ++i) out[i] = NormDistWith(x[i], k);
        return;
    }
    kernels::EntryPointsFor(path).norm_dists(x, count, k, out);
}

Matrix FitInSample(const Matrix& predictors, const Matrix& responses, double h, const RunOptions& run) {
    return Fit(predictors, responses, h, Estimator::FitInSample, run);
}

Matrix FitInSample(const Matrix& predictors, const Matrix& responses, double h) {
    return FitInSample(predictors, responses, h, FastestRunOptions(predictors.cols));
}

Matrix FitLeaveOneOut(const Matrix& predictors, const Matrix& responses, double h, const RunOptions& run) {
    return Fit(predictors, responses, h, Estimator::FitLeaveOneOut, run);
}

Matrix FitLeaveOneOut(const Matrix& predictors, const Matrix& responses, double h) {
    return FitLeaveOneOut(predictors, responses, h, FastestRunOptions(predictors.cols));
}

void FitLeaveOneOutRows(const Matrix& predictors, const Matrix& responses, double h, std::int32_t first,
                        std::int32_t last, Matrix& fitted, const RunOptions& run) {
    FitRows(predictors, responses, h, Estimator::FitLeaveOneOut, first, last, run, nullptr, fitted);
}

void FitLeaveOneOutRows(const Matrix& predictors, const Matrix& responses, double h, std::int32_t first,
                        std::int32_t last, Matrix& fitted, const RunOptions& run, FitScratch& scratch) {
    FitRows(predictors, responses, h, Estimator::FitLeaveOneOut, first, last, run, &scratch, fitted);
}

void FitLeaveOneOutRows(const Matrix& predictors, const Matrix& responses, double h, std::int32_t first,
                        std::int32_t last, Matrix& fitted) {
    FitLeaveOneOutRows(predictors, responses, h, first, last, fitted, FastestRunOptions(predictors.cols));
}

namespace {

Matrix Predict(const Matrix& predictors, const Matrix& responses, ResponseColumns columns, double h,
               const Matrix& points, const RunOptions& run) {
    RequireShape(predictors.rows == responses.rows && predictors.cols == points.cols && responses.cols >= 1);
    if (run.path == KernelPath::Scalar) return ScalarPredict(predictors, columns, h, points);
    Matrix estimates(points.rows, columns.q);
    SimdEstimate(predictors, columns, points.values.data(), points.rows, 0, Estimator::PredictAt, h, run, nullptr,
                 estimates.values.data());
    return estimates;
}

}  // namespace

Matrix PredictAt(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points,
                 const RunOptions& run) {
    return Predict(predictors, responses, FirstColumn(responses), h, points, run);
}

Matrix PredictAtColumns(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points,
                        const RunOptions& run) {
    return Predict(predictors, responses, AllColumns(responses), h, points, run);
}

Matrix PredictAtColumns(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points) {
    return PredictAtColumns(predictors, responses, h, points, FastestRunOptions(points.cols));
}

Matrix PredictAt(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points) {
    return PredictAt(predictors, responses, h, points, FastestRunOptions(points.cols));
}

}  // namespace gavrel
