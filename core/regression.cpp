// Scalar kernel, weighted mean and the three estimators.
#include "regression.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace gavrel {

KernelConstants KernelConstantsFor(double h) {
    const double s = std::sqrt(2.0 * Pi15);
    return KernelConstants{1.0 / (s * h), (2.0 * h) * h};
}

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
// Training row `skip` (if in range) is left out of both sums, exactly as if the
// row were absent: nothing is added where it stands.
void WeightedMeansAt(const double* point, const Matrix& X, ResponseColumns y, KernelConstants k,
                     std::int32_t skip, double* kernel, double* weight, double* out) {
    const std::int32_t n = X.rows;
    const std::int32_t d = X.cols;
    double s = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j == skip) continue;
        kernel[j] = KernelProductWith(point, X.row(j), d, k);
        s = s + kernel[j];
    }
    for (std::int32_t c = 0; c < y.q; ++c) out[c] = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j == skip) continue;
        weight[j] = kernel[j] / s;
        const double* yj = y.y + static_cast<std::size_t>(j) * y.stride;
        for (std::int32_t c = 0; c < y.q; ++c) out[c] = weight[j] * yj[c] + out[c];
    }
    for (std::int32_t c = 0; c < y.q; ++c) out[c] = Canonical(out[c]);
}

ResponseColumns AllColumns(const Matrix& responses) {
    return ResponseColumns{responses.values.data(), static_cast<std::size_t>(responses.cols), responses.cols};
}

// Fits every row of `predictors` against all of them, leaving row r out of its own
// fit when leave_one_out is set.
Matrix FitRows(const Matrix& predictors, const Matrix& responses, double h, bool leave_one_out) {
    RequireShape(predictors.rows == responses.rows);
    const std::int32_t n = predictors.rows;
    const KernelConstants k = KernelConstantsFor(h);
    Matrix fitted(n, responses.cols);
    std::vector<double> kernel(static_cast<std::size_t>(n));
    std::vector<double> weight(static_cast<std::size_t>(n));
    for (std::int32_t r = 0; r < n; ++r) {
        WeightedMeansAt(predictors.row(r), predictors, AllColumns(responses), k, leave_one_out ? r : -1,
                        kernel.data(), weight.data(), fitted.row(r));
    }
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

Matrix FitInSample(const Matrix& predictors, const Matrix& responses, double h) {
    return FitRows(predictors, responses, h, false);
}

Matrix FitLeaveOneOut(const Matrix& predictors, const Matrix& responses, double h) {
    return FitRows(predictors, responses, h, true);
}

Matrix PredictAt(const Matrix& predictors, const Matrix& responses, double h, const Matrix& points) {
    RequireShape(predictors.rows == responses.rows && predictors.cols == points.cols && responses.cols >= 1);
    const std::int32_t n = predictors.rows;
    const KernelConstants k = KernelConstantsFor(h);
    Matrix estimates(points.rows, 1);
    std::vector<double> kernel(static_cast<std::size_t>(n));
    std::vector<double> weight(static_cast<std::size_t>(n));
    const ResponseColumns y{responses.values.data(), static_cast<std::size_t>(responses.cols), 1};
    for (std::int32_t r = 0; r < points.rows; ++r) {
        WeightedMeansAt(points.row(r), predictors, y, k, -1, kernel.data(), weight.data(), estimates.row(r));
    }
    return estimates;
}

}  // namespace gavrel
