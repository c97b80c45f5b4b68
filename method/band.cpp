#include "band.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "errors.hpp"
#include "local_linear.hpp"
#include "loo_score.hpp"
#include "regression.hpp"

namespace gavrel::method {

std::uint64_t SplitMix64At(std::uint64_t seed, std::uint64_t k) {
    std::uint64_t z = seed + (k + 1) * SplitMixGolden;
    z = (z ^ (z >> 30)) * SplitMixA;
    z = (z ^ (z >> 27)) * SplitMixB;
    return z ^ (z >> 31);
}

double RademacherSign(std::uint64_t seed, std::int64_t n, std::int64_t i, std::int64_t b) {
    const std::uint64_t k = static_cast<std::uint64_t>(b) * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(i);
    return (SplitMix64At(seed, k) >> 63) == 0 ? 1.0 : -1.0;
}

double SortedQuantile(const double* sorted, int count, double p) {
    const double t = p * (static_cast<double>(count) + 1.0);
    if (!(t > 1.0)) return sorted[0];
    if (!(t < static_cast<double>(count))) return sorted[count - 1];
    const double k = std::floor(t);
    const int i = static_cast<int>(k) - 1;  // rank k, from 0
    return sorted[i] + (t - k) * (sorted[i + 1] - sorted[i]);
}

std::int64_t BandResponseColumns(Method method, std::int64_t d, std::int64_t replicates) {
    if (method == Method::Constant) return 1 + replicates;
    return DerivedColumnCount(static_cast<int>(d)) + replicates * (1 + d);
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Points per prediction call: the core's blocks of 8, few enough that a call's
// estimates (points x response columns) stay a small working set.
constexpr std::int32_t ChunkPoints = 64;

void CheckShapes(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                 const BandOptions& options, const PredictorLevels& levels) {
    if (x.empty()) throw InputError("at least one predictor column is needed");
    for (const Column& column : x) {
        if (column.size() != y.size()) throw InputError("the predictors and the response have different row counts");
    }
    if (bandwidths.size() != x.size()) throw InputError("one bandwidth per predictor column is needed");
    CheckFactorColumns(x, levels, method == Method::Constant);
    if (!(options.level > 0 && options.level < 1)) throw InputError("the band's level must lie between 0 and 1");
    if (options.replicates < MinReplicates || options.replicates > MaxReplicates)
        throw InputError("the band's replicate count must be from " + std::to_string(MinReplicates) + " to " +
                         std::to_string(MaxReplicates));
}

// What every range of points reads: the core's training rows and response columns (the
// fit's own, then the replicates'), and for the linear method its columns.
struct Replicated {
    Method method;
    std::int32_t d;  // the numeric columns
    int replicates;
    int own;  // the fit's own columns: 1, or the linear method's derived columns
    Matrix training;   // the predictors encoded for the kernel (KernelInputFor)
    double h;
    Matrix responses;  // n x BandResponseColumns
    LinearColumns linear;
};

Replicated ReplicatedColumns(Method method, const Column& y, const std::vector<Column>& x,
                             const std::vector<double>& bandwidths, const BandOptions& options,
                             const PredictorLevels& levels) {
    const Column fit = InSampleFit(method, y, x, bandwidths, levels);
    const std::vector<Column> numeric = NumericPredictors(x, levels);
    KernelInput input = KernelInputFor(x, levels, bandwidths);
    Replicated r;
    r.method = method;
    r.d = static_cast<std::int32_t>(numeric.size());
    r.replicates = options.replicates;
    r.training = MatrixOf(input.columns);
    r.h = input.bandwidth;
    const std::int64_t n = static_cast<std::int64_t>(y.size());
    std::vector<Column> own = {y};
    if (method == Method::Linear) {
        r.linear = DerivedColumns(numeric, y);
        own = r.linear.derived;
    }
    r.own = static_cast<int>(own.size());
    const std::int64_t columns = BandResponseColumns(method, r.d, options.replicates);
    r.responses = Matrix(static_cast<std::int32_t>(n), static_cast<std::int32_t>(columns));
    const int per_replicate = method == Method::Linear ? 1 + r.d : 1;
    for (std::int64_t i = 0; i < n; ++i) {
        double* row = r.responses.row(static_cast<std::int32_t>(i));
        for (int c = 0; c < r.own; ++c) row[c] = own[c][i];
        const double e = std::isnan(fit[i]) ? 0.0 : y[i] - fit[i];
        for (int b = 0; b < options.replicates; ++b) {
            double* out = row + r.own + b * per_replicate;
            out[0] = e * RademacherSign(options.seed, n, i, b);
            for (int c = 0; c < per_replicate - 1; ++c) out[1 + c] = r.linear.derived[1 + c][i] * out[0];
        }
    }
    return r;
}

// The band's bounds at one point from the sorted replicates.
void Bounds(double fit, std::vector<double>& replicates, double level, double& lower, double& upper) {
    for (double t : replicates) {
        if (std::isnan(t)) fit = NaN;
    }
    if (std::isnan(fit)) {
        lower = upper = NaN;
        return;
    }
    std::sort(replicates.begin(), replicates.end());
    const double tail = (1.0 - level) / 2.0;
    const int count = static_cast<int>(replicates.size());
    lower = fit + SortedQuantile(replicates.data(), count, tail);
    upper = fit + SortedQuantile(replicates.data(), count, 1.0 - tail);
}

// Rows [first, last) of the band at `points` (scaled like the training rows; for the
// linear method `z_points` in z's units), into the same rows of `band`.
void BandRows(const Replicated& r, const Matrix& points, const std::vector<Column>& z_points, double level,
              std::int32_t first, std::int32_t last, Band& band) {
    const int d = r.d;
    const int derived = DerivedColumnCount(d);
    const int response_products = 1 + d + d * (d + 1) / 2;  // E_w[z_c y] from here
    std::vector<double> replicates(static_cast<std::size_t>(r.replicates));
    std::vector<double> means_b(static_cast<std::size_t>(r.method == Method::Linear ? derived : 0));
    std::vector<double> z_point(static_cast<std::size_t>(d));
    for (std::int32_t a = first; a < last; a += ChunkPoints) {
        const std::int32_t b_end = std::min(last, a + ChunkPoints);
        Matrix chunk(b_end - a, points.cols);
        std::copy(points.row(a), points.row(a) + chunk.values.size(), chunk.values.begin());
        const Matrix means = PredictAtColumns(r.training, r.responses, r.h, chunk);

        Column fit(static_cast<std::size_t>(chunk.rows));
        if (r.method == Method::Constant) {
            for (std::int32_t k = 0; k < chunk.rows; ++k) fit[k] = means.at(k, 0);
        } else {
            std::vector<Column> own(static_cast<std::size_t>(derived), Column(static_cast<std::size_t>(chunk.rows)));
            std::vector<Column> z(static_cast<std::size_t>(d), Column(static_cast<std::size_t>(chunk.rows)));
            for (std::int32_t k = 0; k < chunk.rows; ++k) {
                for (int c = 0; c < derived; ++c) own[c][k] = means.at(k, c);
                for (int c = 0; c < d; ++c) z[c][k] = z_points[c][a + k];
            }
            fit = CombineLinear(r.linear, own, z);
        }

        for (std::int32_t k = 0; k < chunk.rows; ++k) {
            const double* row = means.row(k);
            if (r.method == Method::Constant) {
                for (int b = 0; b < r.replicates; ++b) replicates[b] = row[1 + b];
            } else {
                // Replicate b through the linear fit: its columns in place of y's.
                std::copy(row, row + derived, means_b.begin());
                for (int c = 0; c < d; ++c) z_point[c] = z_points[c][a + k];
                for (int b = 0; b < r.replicates; ++b) {
                    const double* own_b = row + derived + b * (1 + d);
                    means_b[0] = own_b[0];
                    for (int c = 0; c < d; ++c) means_b[response_products + c] = own_b[1 + c];
                    replicates[b] = LinearEstimateAt(means_b.data(), z_point.data(), d);
                }
            }
            const std::int32_t i = a + k;
            band.fit[i] = fit[k];
            Bounds(fit[k], replicates, level, band.lower[i], band.upper[i]);
        }
    }
}

// The band at the m rows of `points`, their ranges split over the workers.
Band BandAt(const Replicated& r, const Matrix& points, const std::vector<Column>& z_points, double level,
            const Workers& workers) {
    const std::int32_t m = points.rows;
    Band band{Column(static_cast<std::size_t>(m)), Column(static_cast<std::size_t>(m)),
              Column(static_cast<std::size_t>(m))};
    int parts = 1;
    if (workers.threads > 1) {
        const std::int64_t factors =
            static_cast<std::int64_t>(m) * r.training.rows * (r.training.cols + r.responses.cols);
        const std::int64_t affordable = workers.min_task_factors > 0 ? factors / workers.min_task_factors : factors;
        parts = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(affordable, workers.threads)));
    }
    const auto ranges = RowRanges(m, parts);
    RunTasks(workers, static_cast<int>(ranges.size()), [&](int i) {
        BandRows(r, points, z_points, level, ranges[i].first, ranges[i].second, band);
    });
    return band;
}

}  // namespace

Band BandAtRows(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                const BandOptions& options, const Workers& workers, const PredictorLevels& levels) {
    CheckShapes(method, y, x, bandwidths, options, levels);
    const Replicated r = ReplicatedColumns(method, y, x, bandwidths, options, levels);
    const std::vector<Column> z = method == Method::Linear ? TrainingPoints(r.linear) : std::vector<Column>{};
    return BandAt(r, r.training, z, options.level, workers);
}

Band BandAtPoints(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                  const std::vector<Column>& points, const BandOptions& options, const Workers& workers,
                  const PredictorLevels& levels) {
    CheckShapes(method, y, x, bandwidths, options, levels);
    if (points.size() != x.size()) throw InputError("the points need one column per predictor column");
    for (const Column& p : points) {
        if (p.size() != points[0].size()) throw InputError("the points' columns have different row counts");
    }
    const Replicated r = ReplicatedColumns(method, y, x, bandwidths, options, levels);
    const std::vector<Column> z = method == Method::Linear
                                      ? StandardisedPoints(r.linear, NumericPredictors(points, levels))
                                      : std::vector<Column>{};
    return BandAt(r, MatrixOf(KernelInputFor(points, levels, bandwidths, x).columns), z, options.level, workers);
}

}  // namespace gavrel::method
