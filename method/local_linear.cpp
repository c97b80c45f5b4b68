#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "errors.hpp"
#include "local_linear.hpp"
#include "regression.hpp"

namespace gavrel::method {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Column of E_w[z_c z_k] (c <= k, from 0) among the derived columns.
int ProductColumn(int c, int k, int d) { return 1 + d + c * d - c * (c - 1) / 2 + (k - c); }

}  // namespace

void CheckLinearPredictorCount(int d) {
    if (d < 1 || d > MaxLinearPredictors) {
        throw InputError("the linear method takes 1 to " + std::to_string(MaxLinearPredictors) +
                         " predictor columns, not " + std::to_string(d));
    }
}

namespace {

void CheckShapes(const std::vector<Column>& predictors, const Column& response, const std::vector<double>& bandwidths) {
    const int d = static_cast<int>(predictors.size());
    CheckLinearPredictorCount(d);
    for (const Column& x : predictors) {
        if (x.size() != response.size()) throw InputError("the predictors and the response have different row counts");
    }
    if (static_cast<int>(bandwidths.size()) != d) throw InputError("one bandwidth per predictor column is needed");
    for (double h : bandwidths) {
        if (!(h > 0)) throw InputError("the linear method needs positive bandwidths");
    }
}

void CheckMeans(const std::vector<Column>& means, int count, std::size_t rows) {
    if (static_cast<int>(means.size()) != count) throw std::invalid_argument("wrong number of weighted-mean columns");
    for (const Column& m : means) {
        if (m.size() != rows) throw std::invalid_argument("a weighted-mean column has the wrong length");
    }
}

Column LinearFitAtRows(const std::vector<Column>& predictors, const Column& response,
                       const std::vector<double>& bandwidths, const MeansAtRows& means_at_rows) {
    CheckShapes(predictors, response, bandwidths);
    const LinearColumns columns = DerivedColumns(predictors, response);
    const KernelInput input = ScaleForBandwidths(predictors, bandwidths);
    const std::vector<Column> means = means_at_rows(input.columns, columns.derived, input.bandwidth);
    CheckMeans(means, static_cast<int>(columns.derived.size()), response.size());
    return CombineLinear(columns, means, TrainingPoints(columns));
}

std::vector<Column> CoreLeaveOneOutMeans(const std::vector<Column>& x, const std::vector<Column>& columns, double h) {
    return ColumnsOf(FitLeaveOneOut(MatrixOf(x), MatrixOf(columns), h));
}

}  // namespace

std::vector<Column> CoreInSampleMeans(const std::vector<Column>& x, const std::vector<Column>& columns, double h) {
    return ColumnsOf(FitInSample(MatrixOf(x), MatrixOf(columns), h));
}

// One call per column, as GavrelVali reads only the first responses column.
std::vector<Column> CorePredictMeans(const std::vector<Column>& x, const std::vector<Column>& columns, double h,
                                     const std::vector<Column>& points) {
    const Matrix xm = MatrixOf(x), pm = MatrixOf(points);
    std::vector<Column> means;
    for (const Column& column : columns) means.push_back(PredictAt(xm, MatrixOf({column}), h, pm).values);
    return means;
}

Standardisation StandardisationOf(const Column& v) {
    const ColumnMoments m = MomentsOf(v);
    return {m.mean, m.deviation > 0 ? m.deviation : 1.0};
}

LinearColumns StandardisedColumns(const std::vector<Column>& predictors, const Column& response) {
    const int d = static_cast<int>(predictors.size());
    const std::size_t n = response.size();
    LinearColumns out;
    out.response = StandardisationOf(response);
    out.derived.assign(1 + d, Column(n));
    Column& y = out.derived[0];
    for (std::size_t r = 0; r < n; ++r) y[r] = (response[r] - out.response.mean) / out.response.deviation;
    for (int c = 0; c < d; ++c) {
        if (predictors[c].size() != n) throw InputError("the predictors and the response have different row counts");
        out.predictors.push_back(StandardisationOf(predictors[c]));
        const Standardisation s = out.predictors[c];
        Column& z = out.derived[1 + c];
        for (std::size_t r = 0; r < n; ++r) z[r] = (predictors[c][r] - s.mean) / s.deviation;
    }
    return out;
}

Column ProductOf(const Column& a, const Column& b) {
    Column product(a.size());
    for (std::size_t r = 0; r < a.size(); ++r) product[r] = a[r] * b[r];
    return product;
}

LinearColumns DerivedColumns(const std::vector<Column>& predictors, const Column& response) {
    const int d = static_cast<int>(predictors.size());
    CheckLinearPredictorCount(d);
    LinearColumns out = StandardisedColumns(predictors, response);
    out.derived.reserve(DerivedColumnCount(d));
    for (int c = 0; c < d; ++c) {
        for (int c2 = c; c2 < d; ++c2) out.derived.push_back(ProductOf(out.derived[1 + c], out.derived[1 + c2]));
    }
    for (int c = 0; c < d; ++c) out.derived.push_back(ProductOf(out.derived[1 + c], out.derived[0]));
    return out;
}

std::vector<Column> TrainingPoints(const LinearColumns& columns) {
    const int d = static_cast<int>(columns.predictors.size());
    return std::vector<Column>(columns.derived.begin() + 1, columns.derived.begin() + 1 + d);
}

std::vector<Column> StandardisedPoints(const LinearColumns& columns, const std::vector<Column>& points) {
    std::vector<Column> z = points;
    for (std::size_t c = 0; c < z.size(); ++c) {
        const Standardisation s = columns.predictors[c];
        for (double& v : z[c]) v = (v - s.mean) / s.deviation;
    }
    return z;
}

bool LocalLineAt(const double* means, int d, double* b) {
    const int count = DerivedColumnCount(d);
    for (int k = 0; k < count; ++k) {
        if (!std::isfinite(means[k])) return false;
    }
    const double ey = means[0];
    const double* ez = means + 1;

    if (d == 1) {
        const double ezz = means[ProductColumn(0, 0, 1)];
        const double variance = ezz - ez[0] * ez[0];
        if (!(variance > PivotThreshold * ezz)) return false;
        b[0] = (means[ResponseProductColumn(0, 1)] - ez[0] * ey) / variance;
        return true;
    }

    // Cov_w(z) (lower triangle, row-major in `a`) and Cov_w(z, y), the latter in b.
    double a[MaxLinearPredictors][MaxLinearPredictors];
    for (int c = 0; c < d; ++c) {
        for (int k = 0; k <= c; ++k) a[c][k] = means[ProductColumn(k, c, d)] - ez[k] * ez[c];
        b[c] = means[ResponseProductColumn(c, d)] - ez[c] * ey;
    }

    // Cholesky, Cov_w(z) = L L^T, L over a's lower triangle, column by column.
    for (int k = 0; k < d; ++k) {
        double pivot = a[k][k];
        for (int j = 0; j < k; ++j) pivot -= a[k][j] * a[k][j];
        if (!(pivot > PivotThreshold * means[ProductColumn(k, k, d)])) return false;
        a[k][k] = std::sqrt(pivot);
        for (int i = k + 1; i < d; ++i) {
            double s = a[i][k];
            for (int j = 0; j < k; ++j) s -= a[i][j] * a[k][j];
            a[i][k] = s / a[k][k];
        }
    }

    // L u = Cov_w(z, y), then L^T b = u, each overwriting b.
    for (int k = 0; k < d; ++k) {
        double s = b[k];
        for (int j = 0; j < k; ++j) s -= a[k][j] * b[j];
        b[k] = s / a[k][k];
    }
    for (int k = d - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < d; ++j) s -= a[j][k] * b[j];
        b[k] = s / a[k][k];
    }
    return true;
}

double LinearEstimateAt(const double* means, const double* z_point, int d) {
    for (int c = 0; c < d; ++c) {
        if (!std::isfinite(z_point[c])) return NaN;  // a point beyond the range of a double
    }
    double b[MaxLinearPredictors];
    if (!LocalLineAt(means, d, b)) return NaN;
    double estimate = means[0];
    for (int c = 0; c < d; ++c) estimate += (z_point[c] - means[1 + c]) * b[c];
    return estimate;
}

Column CombineLinear(const LinearColumns& columns, const std::vector<Column>& means,
                     const std::vector<Column>& z_points) {
    const int d = static_cast<int>(columns.predictors.size());
    const int count = DerivedColumnCount(d);
    const std::size_t rows = z_points[0].size();
    Column fit(rows);
    double row_means[DerivedColumnCount(MaxLinearPredictors)];
    double z_point[MaxLinearPredictors];
    for (std::size_t r = 0; r < rows; ++r) {
        for (int k = 0; k < count; ++k) row_means[k] = means[k][r];
        for (int c = 0; c < d; ++c) z_point[c] = z_points[c][r];
        const double estimate = LinearEstimateAt(row_means, z_point, d);
        fit[r] = std::isnan(estimate) ? NaN : columns.response.mean + columns.response.deviation * estimate;
    }
    return fit;
}

Column LinearFitInSample(const std::vector<Column>& predictors, const Column& response,
                         const std::vector<double>& bandwidths, const MeansAtRows& gavrel) {
    return LinearFitAtRows(predictors, response, bandwidths, gavrel);
}

Column LinearFitLeaveOneOut(const std::vector<Column>& predictors, const Column& response,
                            const std::vector<double>& bandwidths, const MeansAtRows& gavrel_cross) {
    return LinearFitAtRows(predictors, response, bandwidths, gavrel_cross);
}

Column LinearPredictAt(const std::vector<Column>& predictors, const Column& response,
                       const std::vector<double>& bandwidths, const std::vector<Column>& points,
                       const MeansAtPoints& gavrel_vali) {
    CheckShapes(predictors, response, bandwidths);
    if (points.size() != predictors.size()) throw InputError("the points need one column per predictor column");
    for (const Column& p : points) {
        if (p.size() != points[0].size()) throw InputError("the points' columns have different row counts");
    }
    const LinearColumns columns = DerivedColumns(predictors, response);
    const KernelInput input = ScaleForBandwidths(predictors, bandwidths);
    const std::vector<Column> means =
        gavrel_vali(input.columns, columns.derived, input.bandwidth,
                    ScaleForBandwidths(points, bandwidths, SpreadScales(predictors)).columns);
    CheckMeans(means, static_cast<int>(columns.derived.size()), points[0].size());
    return CombineLinear(columns, means, StandardisedPoints(columns, points));
}

Column LinearFitInSample(const std::vector<Column>& predictors, const Column& response,
                         const std::vector<double>& bandwidths) {
    return LinearFitAtRows(predictors, response, bandwidths, CoreInSampleMeans);
}

Column LinearFitLeaveOneOut(const std::vector<Column>& predictors, const Column& response,
                            const std::vector<double>& bandwidths) {
    return LinearFitAtRows(predictors, response, bandwidths, CoreLeaveOneOutMeans);
}

Column LinearPredictAt(const std::vector<Column>& predictors, const Column& response,
                       const std::vector<double>& bandwidths, const std::vector<Column>& points) {
    return LinearPredictAt(predictors, response, bandwidths, points, CorePredictMeans);
}

}  // namespace gavrel::method
