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
#include "factors.hpp"
#include "local_linear.hpp"

namespace gavrel::method {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The numeric columns' positions among all the predictors.
std::vector<int> NumericPositions(std::size_t d, const PredictorLevels& levels) {
    std::vector<int> positions;
    for (std::size_t c = 0; c < d; ++c)
        if (levels.empty() || levels[c] == 0) positions.push_back(static_cast<int>(c));
    return positions;
}

void CheckShapes(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                 const PredictorLevels& levels) {
    const int d = static_cast<int>(x.size());
    const std::vector<int> numeric = NumericPositions(x.size(), levels);
    if (method == Method::Linear) CheckLinearPredictorCount(static_cast<int>(numeric.size()));
    if (d < 1) throw InputError("at least one predictor column is needed");
    for (const Column& column : x) {
        if (column.size() != y.size()) throw InputError("the predictors and the response have different row counts");
    }
    if (static_cast<int>(bandwidths.size()) != d) throw InputError("one bandwidth per predictor column is needed");
    CheckFactorColumns(x, levels, method == Method::Constant);
    for (int k : numeric) {
        if (!(bandwidths[k] > 0)) throw InputError("slopes need positive bandwidths");
    }
}

void CheckPoints(const std::vector<Column>& x, const std::vector<Column>& points) {
    if (points.size() != x.size()) throw InputError("the points need one column per predictor column");
    for (const Column& p : points) {
        if (p.size() != points[0].size()) throw InputError("the points' columns have different row counts");
    }
}

// What the slopes are of: the training rows and where the weighted means are taken (at
// the training rows, or at the points, encoded like the predictors for the kernel).
struct Evaluation {
    const std::vector<Column>* points;  // null: the training rows
    const std::vector<Column>& x;
    const std::vector<double>& bandwidths;
    const PredictorLevels& levels;
    std::vector<int> numeric;  // the numeric columns' positions
    std::vector<Column> NumericColumns() const {
        std::vector<Column> columns;
        for (int k : numeric) columns.push_back(x[k]);
        return columns;
    }
};

// The weighted means of `columns` at the evaluated rows, on the kernel's encoding of every
// column (KernelInputFor): the one place where slopes ask the core for means.
std::vector<Column> MeansAt(const Evaluation& at, const std::vector<Column>& columns) {
    const KernelInput input = KernelInputFor(at.x, at.levels, at.bandwidths);
    if (at.points == nullptr) return CoreInSampleMeans(input.columns, columns, input.bandwidth);
    return CorePredictMeans(input.columns, columns, input.bandwidth,
                            KernelInputFor(*at.points, at.levels, at.bandwidths, at.x).columns);
}

// The constant method's averaged columns: y, z_1..z_d, then z_1 y..z_d y.
std::vector<Column> ConstantSlopeColumns(const LinearColumns& standardised) {
    const int d = static_cast<int>(standardised.predictors.size());
    std::vector<Column> columns = standardised.derived;
    for (int k = 0; k < d; ++k) columns.push_back(ProductOf(standardised.derived[1 + k], standardised.derived[0]));
    return columns;
}

// Every column NaN, the numeric ones' slopes to be filled in.
std::vector<Column> NaNColumns(std::size_t count, std::size_t rows) { return std::vector<Column>(count, Column(rows, NaN)); }

std::vector<Column> ConstantSlopes(const Evaluation& at, const Column& y) {
    const int d = static_cast<int>(at.numeric.size());
    const LinearColumns standardised = StandardisedColumns(at.NumericColumns(), y);
    const std::vector<Column> means = MeansAt(at, ConstantSlopeColumns(standardised));
    const std::size_t rows = means[0].size();
    std::vector<Column> slopes = NaNColumns(at.x.size(), rows);
    for (int k = 0; k < d; ++k) {
        // s_y s_k / h^2, with s_k and h times the power of two g of s_k and the quotient
        // times g again: the same bits, and no h^2 beyond the range of a double.
        const double g = SpreadScale(standardised.predictors[k].deviation);
        const double h = at.bandwidths[at.numeric[k]] * g;
        const double scale = standardised.response.deviation * (standardised.predictors[k].deviation * g) / (h * h) * g;
        const Column &ey = means[0], &ez = means[1 + k], &ezy = means[1 + d + k];
        Column& slope = slopes[at.numeric[k]];
        for (std::size_t r = 0; r < rows; ++r) {
            const bool finite = std::isfinite(ey[r]) && std::isfinite(ez[r]) && std::isfinite(ezy[r]);
            slope[r] = finite ? (ezy[r] - ez[r] * ey[r]) * scale : NaN;
        }
    }
    return slopes;
}

std::vector<Column> LinearSlopes(const Evaluation& at, const Column& y) {
    const int d = static_cast<int>(at.numeric.size());
    const LinearColumns columns = DerivedColumns(at.NumericColumns(), y);
    const std::vector<Column> means = MeansAt(at, columns.derived);
    const int count = DerivedColumnCount(d);
    const std::size_t rows = means[0].size();
    std::vector<Column> slopes = NaNColumns(at.x.size(), rows);
    double row_means[DerivedColumnCount(MaxLinearPredictors)];
    double b[MaxLinearPredictors];
    for (std::size_t r = 0; r < rows; ++r) {
        for (int k = 0; k < count; ++k) row_means[k] = means[k][r];
        const bool line = LocalLineAt(row_means, d, b);
        for (int k = 0; k < d; ++k) {
            slopes[at.numeric[k]][r] = line ? columns.response.deviation * b[k] / columns.predictors[k].deviation : NaN;
        }
    }
    return slopes;
}

std::vector<Column> Slopes(Method method, const Evaluation& at, const Column& y) {
    return method == Method::Linear ? LinearSlopes(at, y) : ConstantSlopes(at, y);
}

}  // namespace

std::vector<Column> SlopesInSample(Method method, const Column& y, const std::vector<Column>& x,
                                   const std::vector<double>& bandwidths, const PredictorLevels& levels) {
    CheckShapes(method, y, x, bandwidths, levels);
    return Slopes(method, Evaluation{nullptr, x, bandwidths, levels, NumericPositions(x.size(), levels)}, y);
}

std::vector<Column> SlopesAt(Method method, const Column& y, const std::vector<Column>& x,
                             const std::vector<double>& bandwidths, const std::vector<Column>& points,
                             const PredictorLevels& levels) {
    CheckShapes(method, y, x, bandwidths, levels);
    CheckPoints(x, points);
    return Slopes(method, Evaluation{&points, x, bandwidths, levels, NumericPositions(x.size(), levels)}, y);
}

}  // namespace gavrel::method
