// The slopes of either method; see slope.hpp.
//
// Cancellation. Cov_w(x_k, y) = E_w[x_k y] - E_w[x_k] E_w[y] is a difference of two terms
// of size about |E_w[x_k]| |E_w[y]|, while the covariance itself is of size about
// h_k |dm/dx_k| h_k: each mean carries a relative rounding error of a few units in the
// last place, so the difference loses the digits by which the product of the means
// exceeds it. Taken in the raw units, data far from the origin (years near 2000 in steps
// of one, a response near 1000 that varies by 1) lose about log10(|x| |y| / (h^2 |slope|))
// digits, all of them once that passes 16. The columns are therefore averaged standardised,
// z = (x - mean) / s and y likewise, as the linear method averages them: the offset from
// the origin is gone, the products of the means are at most a few units, and what is left
// is the cancellation of the point's own neighbourhood, about (s_k / h_k)^2 times 1e-16
// relative to s_y / s_k, far inside what a slope is read to. Centring on the point itself
// (E_w[(x_k - p_k) y]) would remove that too, but its columns change with the point, and
// the core averages the same columns at every point.
#include "slope.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "bandwidth.hpp"
#include "local_linear.hpp"

namespace gavrel::method {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void CheckShapes(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths) {
    const int d = static_cast<int>(x.size());
    if (method == Method::Linear) CheckLinearPredictorCount(d);
    if (d < 1) throw InputError("at least one predictor column is needed");
    for (const Column& column : x) {
        if (column.size() != y.size()) throw InputError("the predictors and the response have different row counts");
    }
    if (static_cast<int>(bandwidths.size()) != d) throw InputError("one bandwidth per predictor column is needed");
    for (double h : bandwidths) {
        if (!(h > 0)) throw InputError("slopes need positive bandwidths");
    }
}

void CheckPoints(const std::vector<Column>& x, const std::vector<Column>& points) {
    if (points.size() != x.size()) throw InputError("the points need one column per predictor column");
    for (const Column& p : points) {
        if (p.size() != points[0].size()) throw InputError("the points' columns have different row counts");
    }
}

// Where the weighted means are taken: at the training rows, or at the points (scaled for
// the bandwidths like the predictors).
struct Evaluation {
    const std::vector<Column>* points;  // null: the training rows
};

// The weighted means of `columns` at the evaluated rows, the predictors scaled for the
// bandwidths and the bandwidth h_1: the one place where slopes ask the core for means.
std::vector<Column> MeansAt(const Evaluation& at, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                            const std::vector<Column>& columns) {
    const std::vector<Column> scaled = ScaleForBandwidths(x, bandwidths);
    if (at.points == nullptr) return CoreInSampleMeans(scaled, columns, bandwidths[0]);
    return CorePredictMeans(scaled, columns, bandwidths[0], ScaleForBandwidths(*at.points, bandwidths));
}

// The constant method's averaged columns: y, z_1..z_d, then z_1 y..z_d y.
std::vector<Column> ConstantSlopeColumns(const LinearColumns& standardised) {
    const int d = static_cast<int>(standardised.predictors.size());
    std::vector<Column> columns = standardised.derived;
    for (int k = 0; k < d; ++k) columns.push_back(ProductOf(standardised.derived[1 + k], standardised.derived[0]));
    return columns;
}

std::vector<Column> ConstantSlopes(const Evaluation& at, const Column& y, const std::vector<Column>& x,
                                   const std::vector<double>& bandwidths) {
    const int d = static_cast<int>(x.size());
    const LinearColumns standardised = StandardisedColumns(x, y);
    const std::vector<Column> means = MeansAt(at, x, bandwidths, ConstantSlopeColumns(standardised));
    const std::size_t rows = means[0].size();
    std::vector<Column> slopes(d, Column(rows));
    // Every column here is numeric; a factor column, which enters only the weights, has
    // no slope, and its column would be left NaN at this point.
    for (int k = 0; k < d; ++k) {
        const double h = bandwidths[k];
        const double scale = standardised.response.deviation * standardised.predictors[k].deviation / (h * h);
        const Column &ey = means[0], &ez = means[1 + k], &ezy = means[1 + d + k];
        for (std::size_t r = 0; r < rows; ++r) {
            const bool finite = std::isfinite(ey[r]) && std::isfinite(ez[r]) && std::isfinite(ezy[r]);
            slopes[k][r] = finite ? (ezy[r] - ez[r] * ey[r]) * scale : NaN;
        }
    }
    return slopes;
}

std::vector<Column> LinearSlopes(const Evaluation& at, const Column& y, const std::vector<Column>& x,
                                 const std::vector<double>& bandwidths) {
    const int d = static_cast<int>(x.size());
    const LinearColumns columns = DerivedColumns(x, y);
    const std::vector<Column> means = MeansAt(at, x, bandwidths, columns.derived);
    const int count = DerivedColumnCount(d);
    const std::size_t rows = means[0].size();
    std::vector<Column> slopes(d, Column(rows));
    double row_means[DerivedColumnCount(MaxLinearPredictors)];
    double b[MaxLinearPredictors];
    for (std::size_t r = 0; r < rows; ++r) {
        for (int k = 0; k < count; ++k) row_means[k] = means[k][r];
        const bool line = LocalLineAt(row_means, d, b);
        // As for the constant method, a factor column would have no slope here.
        for (int k = 0; k < d; ++k) {
            slopes[k][r] = line ? columns.response.deviation * b[k] / columns.predictors[k].deviation : NaN;
        }
    }
    return slopes;
}

std::vector<Column> Slopes(Method method, const Evaluation& at, const Column& y, const std::vector<Column>& x,
                           const std::vector<double>& bandwidths) {
    return method == Method::Linear ? LinearSlopes(at, y, x, bandwidths) : ConstantSlopes(at, y, x, bandwidths);
}

}  // namespace

std::vector<Column> SlopesInSample(Method method, const Column& y, const std::vector<Column>& x,
                                   const std::vector<double>& bandwidths) {
    CheckShapes(method, y, x, bandwidths);
    return Slopes(method, Evaluation{nullptr}, y, x, bandwidths);
}

std::vector<Column> SlopesAt(Method method, const Column& y, const std::vector<Column>& x,
                             const std::vector<double>& bandwidths, const std::vector<Column>& points) {
    CheckShapes(method, y, x, bandwidths);
    CheckPoints(x, points);
    return Slopes(method, Evaluation{&points}, y, x, bandwidths);
}

}  // namespace gavrel::method
