// The local-linear fit from weighted means, with the core's estimators giving the means
// (the DLL's bits): compared row by row with a direct weighted least-squares solve in
// long double, on the bundled data and a synthetic set that is linear in one column.
// The slopes of both methods, from the same weighted means: the constant method's against
// central differences of its prediction, the linear method's against the direct solve's
// line, at the searches' pinned CV bandwidths on the bundled data.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bandwidth.hpp"
#include "bandwidth_cases.hpp"
#include "csv_table.hpp"
#include "local_linear.hpp"
#include "loo_score.hpp"
#include "regression.hpp"
#include "slope.hpp"
#include "slope_cases.hpp"

namespace gavrel::method {
namespace {

using namespace gavrel::demo;

// ---- Data.

struct Dataset {
    std::string name;
    std::vector<Column> x;
    Column y;
    double max_abs_y;
};

Dataset Finish(std::string name, std::vector<Column> x, Column y) {
    double m = 0;
    for (double v : y) m = std::max(m, std::fabs(v));
    return {std::move(name), std::move(x), std::move(y), m};
}

Dataset Bundled(const std::string& file, const std::string& response, const std::vector<std::string>& predictors) {
    const CsvTable table = ReadCsvFile(std::string(GAVREL_DEMO_DATA_DIR) + "/" + file);
    std::vector<int> columns;
    for (const auto& name : predictors) columns.push_back(ColumnIndex(table, name));
    return Finish(file, NumericColumns(table, columns), NumericColumns(table, {ColumnIndex(table, response)})[0]);
}

const Dataset& Mcycle() {
    static const Dataset d = Bundled("mcycle.csv", "accel", {"times"});
    return d;
}
const Dataset& Faithful() {
    static const Dataset d = Bundled("faithful.csv", "waiting", {"eruptions"});
    return d;
}
const Dataset& Quakes() {
    static const Dataset d = Bundled("quakes.csv", "mag", {"lat", "long", "depth"});
    return d;
}

// y = 2 x1 + sin(3 x2) + noise, x1 and x2 uniform in [0, 2), the noise uniform in
// [-0.1, 0.1), from the generator's bits (the same on every build).
const Dataset& Synthetic() {
    static const Dataset d = [] {
        std::mt19937_64 random(20240611);
        const auto unit = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };
        const int n = 200;
        std::vector<Column> x(2, Column(n));
        Column y(n);
        for (int j = 0; j < n; ++j) {
            x[0][j] = 2 * unit();
            x[1][j] = 2 * unit();
            y[j] = 2 * x[0][j] + std::sin(3 * x[1][j]) + 0.2 * (unit() - 0.5);
        }
        return Finish("synthetic", x, y);
    }();
    return d;
}

// ---- The independent computation: the weighted least-squares line at each point, in
// long double, with the kernel's weights in the predictors' own units (one bandwidth per
// column) and the kernel's floor (a factor whose exponent is at or below the floor is 0).
// Centred two-pass sums, solved by Gaussian elimination with partial pivoting.

constexpr long double ExponentFloor = -708.39599609375L;

// `slopes`, when given, receives the line's slopes b, per unit of each predictor.
long double DirectLinearAt(const Dataset& data, const std::vector<double>& h, const std::vector<long double>& p,
                           int skip, std::vector<long double>* slopes = nullptr) {
    const int n = static_cast<int>(data.y.size());
    const int d = static_cast<int>(data.x.size());
    std::vector<long double> w(n);
    long double total = 0;
    for (int j = 0; j < n; ++j) {
        if (j == skip) continue;
        long double k = 1;
        for (int c = 0; c < d; ++c) {
            const long double delta = data.x[c][j] - p[c];
            const long double t = -(delta * delta) / (2.0L * h[c] * h[c]);
            k *= t <= ExponentFloor ? 0.0L : std::exp(t);
        }
        w[j] = k;
        total += k;
    }
    if (!(total > 0)) return NAN;
    std::vector<long double> xbar(d, 0.0L);
    long double ybar = 0;
    for (int j = 0; j < n; ++j) {
        for (int c = 0; c < d; ++c) xbar[c] += w[j] * data.x[c][j];
        ybar += w[j] * data.y[j];
    }
    for (int c = 0; c < d; ++c) xbar[c] /= total;
    ybar /= total;
    // [S | g]: S = sum w (x - xbar)(x - xbar)^T, g = sum w (x - xbar)(y - ybar).
    std::vector<std::vector<long double>> s(d, std::vector<long double>(d + 1, 0.0L));
    for (int j = 0; j < n; ++j) {
        for (int c = 0; c < d; ++c) {
            const long double dc = data.x[c][j] - xbar[c];
            for (int k = 0; k < d; ++k) s[c][k] += w[j] * dc * (data.x[k][j] - xbar[k]);
            s[c][d] += w[j] * dc * (data.y[j] - ybar);
        }
    }
    for (int k = 0; k < d; ++k) {
        int best = k;
        for (int i = k + 1; i < d; ++i) {
            if (std::fabs(s[i][k]) > std::fabs(s[best][k])) best = i;
        }
        std::swap(s[k], s[best]);
        for (int i = k + 1; i < d; ++i) {
            const long double f = s[i][k] / s[k][k];
            for (int c = k; c <= d; ++c) s[i][c] -= f * s[k][c];
        }
    }
    std::vector<long double> b(d);
    for (int k = d - 1; k >= 0; --k) {
        long double v = s[k][d];
        for (int c = k + 1; c < d; ++c) v -= s[k][c] * b[c];
        b[k] = v / s[k][k];
    }
    if (slopes != nullptr) *slopes = b;
    long double estimate = ybar;
    for (int c = 0; c < d; ++c) estimate += (p[c] - xbar[c]) * b[c];
    return estimate;
}

std::vector<long double> PointAt(const std::vector<Column>& columns, int r) {
    std::vector<long double> p;
    for (const Column& c : columns) p.push_back(c[r]);
    return p;
}

// m points along each column's range widened by a tenth on both sides, the other
// columns at their means: d * m points in all.
std::vector<Column> GridAlongEachColumn(const Dataset& data, int m) {
    const int d = static_cast<int>(data.x.size());
    std::vector<Column> points(d, Column(d * m));
    for (int c = 0; c < d; ++c) {
        const auto [low, high] = std::minmax_element(data.x[c].begin(), data.x[c].end());
        const double span = *high - *low;
        for (int k = 0; k < m; ++k) {
            for (int c2 = 0; c2 < d; ++c2) points[c2][c * m + k] = StandardisationOf(data.x[c2]).mean;
            points[c][c * m + k] = *low - span / 10 + span * 1.2 * k / (m - 1);
        }
    }
    return points;
}

// The worst difference from the direct solve over the rows that are not flagged, as a
// fraction of max|y|; NaN if an unflagged row has no direct solution.
struct Agreement {
    double worst = 0;
    int worst_row = -1;
    double got = 0;
    long double want = 0;
    int flagged = 0;
};

Agreement Compare(const Dataset& data, const std::vector<double>& h, const Column& fit,
                  const std::vector<Column>& points, bool leave_one_out) {
    Agreement a;
    for (int r = 0; r < static_cast<int>(fit.size()); ++r) {
        if (std::isnan(fit[r])) {
            ++a.flagged;
            continue;
        }
        const long double want = DirectLinearAt(data, h, PointAt(points, r), leave_one_out ? r : -1);
        const double error = static_cast<double>(std::fabs(fit[r] - want)) / data.max_abs_y;
        if (!(error <= a.worst)) {
            a = {std::isnan(error) ? INFINITY : error, r, fit[r], want, a.flagged};
            if (std::isnan(error)) a.worst = INFINITY;
        }
    }
    return a;
}

std::string Describe(const Agreement& a) {
    char text[200];
    std::snprintf(text, sizeof text, "worst %.3g of max|y| at row %d (got %.17g, want %.17Lg), %d flagged", a.worst,
                  a.worst_row, a.got, a.want, a.flagged);
    return text;
}

// ---- Agreement with the direct solve.

struct AccuracyCase {
    int line;
    const Dataset& (*data)();
    std::vector<double> bandwidths;
    double tolerance;  // of max|y|, on every row that is not flagged
    int max_flagged;   // in each of the two fits
};

TEST(LocalLinear, AgreesWithDirectLeastSquares) {
    const AccuracyCase cases[] = {
        {__LINE__, Mcycle, {0.5}, 1e-10, 1},  // at the isolated end of the data
        {__LINE__, Mcycle, {1.4758}, 1e-10, 0},
        {__LINE__, Mcycle, {5}, 1e-10, 0},
        {__LINE__, Faithful, {0.4419}, 1e-10, 0},
        {__LINE__, Quakes, {1.569, 1.836, 112.1}, 1e-10, 0},
        {__LINE__, Quakes, {1.04, 1.25, 44.5}, 1e-10, 1},
        // Neighbourhoods of one or two observations: the flag keeps out what is lost.
        {__LINE__, Quakes, {0.3, 0.35, 12}, 1e-8, 60},
        // Linear in x1: its bandwidth 1e4 times its spread (about 0.58).
        {__LINE__, Synthetic, {5.8e3, 0.2}, 1e-10, 0},
    };
    for (const AccuracyCase& c : cases) {
        const Dataset& data = c.data();
        const Column fit = LinearFitInSample(data.x, data.y, c.bandwidths);
        const Column loo = LinearFitLeaveOneOut(data.x, data.y, c.bandwidths);
        const Agreement in = Compare(data, c.bandwidths, fit, data.x, false);
        const Agreement out = Compare(data, c.bandwidths, loo, data.x, true);
        std::string h;
        for (double v : c.bandwidths) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%g", h.empty() ? "" : "/", v);
            h += text;
        }
        std::printf("%-12s h %-22s in-sample: %s\n%-12s %-24s leave-one-out: %s\n", data.name.c_str(), h.c_str(),
                    Describe(in).c_str(), "", "", Describe(out).c_str());
        EXPECT_LE(in.worst, c.tolerance) << "case at line " << c.line << ", in-sample: " << Describe(in);
        EXPECT_LE(out.worst, c.tolerance) << "case at line " << c.line << ", leave-one-out: " << Describe(out);
        EXPECT_LE(in.flagged, c.max_flagged) << "case at line " << c.line;
        EXPECT_LE(out.flagged, c.max_flagged) << "case at line " << c.line;
    }
}

// Prediction: at the training rows it is the in-sample fit bit for bit (the core gives
// the same bits for the same point); on a grid reaching past the data, the direct solve.
TEST(LocalLinear, PredictionAtPoints) {
    struct Row {
        int line;
        const Dataset& (*data)();
        std::vector<double> bandwidths;
    };
    const Row rows[] = {
        {__LINE__, Mcycle, {1.4758}},
        {__LINE__, Quakes, {1.569, 1.836, 112.1}},
    };
    for (const Row& row : rows) {
        const Dataset& data = row.data();
        const Column fit = LinearFitInSample(data.x, data.y, row.bandwidths);
        const Column at_rows = LinearPredictAt(data.x, data.y, row.bandwidths, data.x);
        for (std::size_t r = 0; r < fit.size(); ++r) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(at_rows[r]), std::bit_cast<std::uint64_t>(fit[r]))
                << "case at line " << row.line << ", row " << r;
        }

        const int d = static_cast<int>(data.x.size()), m = 41;
        const std::vector<Column> points = GridAlongEachColumn(data, m);
        const Column predicted = LinearPredictAt(data.x, data.y, row.bandwidths, points);
        const Agreement a = Compare(data, row.bandwidths, predicted, points, false);
        std::printf("%-12s prediction at %d points: %s\n", data.name.c_str(), d * m, Describe(a).c_str());
        EXPECT_LE(a.worst, 1e-10) << "case at line " << row.line << ": " << Describe(a);
        EXPECT_EQ(a.flagged, 0) << "case at line " << row.line;
    }
}

// ---- Cross-validation at the peer's bandwidths.

// The peer: statsmodels' KernelReg(reg_type='ll', bw='cv_ls') run on the bundled files,
// the bandwidths its search chose and its CV score (mean squared leave-one-out error)
// there; quakes took it 19.8 s. A search of ours can reach a score at most the peer's
// only if the leave-one-out fit at the peer's bandwidths is scored (no row flagged).
struct PeerCase {
    int line;
    const Dataset& (*data)();
    std::vector<double> bandwidths;
    double peer_score;
};

TEST(LocalLinear, CvScoreAtThePeersBandwidths) {
    const PeerCase cases[] = {
        {__LINE__, Mcycle, {1.4758}, 561.3395},
        {__LINE__, Faithful, {0.4419}, 32.37307},
        {__LINE__, Quakes, {1.569, 1.836, 112.1}, 0.1430088},
    };
    for (const PeerCase& c : cases) {
        const Dataset& data = c.data();
        const Score scored = CvScore(Method::Linear, data.y, data.x, c.bandwidths);
        const double score = scored.value;
        std::printf("%-12s CV score %.10g, peer %.10g (ratio %.7f)\n", data.name.c_str(), score, c.peer_score,
                    score / c.peer_score);
        EXPECT_TRUE(scored.scored) << "case at line " << c.line << ": a row is flagged";
        // The same estimator: its figures are given to 7 digits, its bandwidths to 4 or 5.
        EXPECT_NEAR(score / c.peer_score, 1.0, 1e-6) << "case at line " << c.line;
    }
}

// ---- A very large bandwidth: the fit is linear in that column.

TEST(LocalLinear, LargeBandwidthIsLinearInThatColumn) {
    const Dataset& data = Synthetic();
    const double s1 = StandardisationOf(data.x[0]).deviation;
    const std::vector<double> h = {1e4 * s1, 0.2};
    const Column loo = LinearFitLeaveOneOut(data.x, data.y, h);
    for (std::size_t r = 0; r < loo.size(); ++r) ASSERT_TRUE(std::isfinite(loo[r])) << "row " << r;

    // Along x1 at fixed x2, equal steps give equal changes, about 2 per unit of x1.
    const int m = 9;
    std::vector<Column> points(2, Column(m, 1.0));
    for (int k = 0; k < m; ++k) points[0][k] = -1 + 0.5 * k;
    const Column p = LinearPredictAt(data.x, data.y, h, points);
    for (int k = 0; k < m; ++k) ASSERT_TRUE(std::isfinite(p[k])) << "point " << k;
    for (int k = 1; k + 1 < m; ++k) {
        EXPECT_NEAR(p[k + 1] - p[k], p[k] - p[k - 1], 1e-8 * data.max_abs_y) << "point " << k;
    }
    EXPECT_NEAR((p[m - 1] - p[0]) / (points[0][m - 1] - points[0][0]), 2.0, 0.05);
}

// ---- The flag and the arithmetic of one row.

TEST(LocalLinear, OneRowFlagsSingularAndNonFiniteNeighbourhoods) {
    const double nan = std::nan("");
    struct Row {
        int line;
        int d;
        // The weighted means in the order of LinearColumns::derived: y, z_1..z_d, z_c z_k
        // for c <= k, z_c y.
        std::vector<double> means;
        std::vector<double> point;
        double estimate;  // NaN: flagged
    };
    const Row rows[] = {
        // E[y] = 1, E[z] = 0.5, E[z^2] = 0.5 (Cov 0.25), E[z y] = 1 (Cov 0.5): slope 2.
        {__LINE__, 1, {1, 0.5, 0.5, 1}, {0.5}, 1.0},
        {__LINE__, 1, {1, 0.5, 0.5, 1}, {1.5}, 3.0},
        // A neighbourhood of one observation (z = 0.7 with weight 1): Cov_w(z) is 0.
        {__LINE__, 1, {2, 0.7, 0.7 * 0.7, 0.7 * 2}, {0.5}, nan},
        // Far from the centre with a tiny spread: E[z] = 1000, variance 1e-4, a pivot of
        // 1e-10 of E[z^2] (an absolute threshold would take it).
        {__LINE__, 1, {1, 1000, 1000 * 1000 + 1e-4, 1000}, {1000}, nan},
        // d = 2, both coordinates equal (observations on a line): the second pivot is 0.
        {__LINE__, 2, {1, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 1}, {0.5, 0.5}, nan},
        // Independent coordinates, Cov = diag(0.25, 0.25), Cov(z, y) = (0.5, -0.25):
        // b = (2, -1), at (1, 1): 1 + 0.5 * 2 - 0.5 * 1 = 1.5.
        {__LINE__, 2, {1, 0.5, 0.5, 0.5, 0.25, 0.5, 1, 0.25}, {1, 1}, 1.5},
        // A mean that is not finite (no observation in reach) flags the row.
        {__LINE__, 1, {nan, nan, nan, nan}, {0.5}, nan},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(static_cast<int>(row.means.size()), DerivedColumnCount(row.d)) << "row at line " << row.line;
        const double got = LinearEstimateAt(row.means.data(), row.point.data(), row.d);
        if (std::isnan(row.estimate)) {
            EXPECT_TRUE(std::isnan(got)) << "row at line " << row.line << ": " << got;
        } else {
            EXPECT_DOUBLE_EQ(got, row.estimate) << "row at line " << row.line;
        }
    }
}

TEST(LocalLinear, DerivedColumnsAndBadShapes) {
    EXPECT_EQ(DerivedColumnCount(1), 4);
    EXPECT_EQ(DerivedColumnCount(3), 13);
    EXPECT_EQ(DerivedColumnCount(MaxLinearPredictors), 76);

    // Columns of 4 rows: x1 = 1..4 (mean 2.5, sd sqrt(5/3)), x2 constant (deviation 1).
    const LinearColumns lc = DerivedColumns({{1, 2, 3, 4}, {7, 7, 7, 7}}, {2, 4, 6, 8});
    ASSERT_EQ(lc.derived.size(), 8u);
    EXPECT_EQ(lc.predictors[0].mean, 2.5);
    EXPECT_DOUBLE_EQ(lc.predictors[0].deviation, std::sqrt(5.0 / 3.0));
    EXPECT_EQ(lc.predictors[1].deviation, 1.0);
    EXPECT_EQ(lc.derived[1][0], (1 - 2.5) / std::sqrt(5.0 / 3.0));
    EXPECT_EQ(lc.derived[3][0], lc.derived[1][0] * lc.derived[1][0]);  // z1 z1
    EXPECT_EQ(lc.derived[4][3], lc.derived[1][3] * lc.derived[2][3]);  // z1 z2
    EXPECT_EQ(lc.derived[7][2], lc.derived[2][2] * lc.derived[0][2]);  // z2 y

    const std::vector<Column> eleven(MaxLinearPredictors + 1, Column{1, 2, 3});
    EXPECT_THROW(LinearFitInSample(eleven, {1, 2, 3}, std::vector<double>(11, 1.0)), InputError);
    EXPECT_THROW(LinearFitInSample({{1, 2, 3}}, {1, 2}, {1.0}), InputError);
    EXPECT_THROW(LinearFitInSample({{1, 2, 3}}, {1, 2, 3}, {1.0, 2.0}), InputError);
    EXPECT_THROW(LinearFitInSample({{1, 2, 3}}, {1, 2, 3}, {0.0}), InputError);
    EXPECT_THROW(LinearPredictAt({{1, 2, 3}}, {1, 2, 3}, {1.0}, {{1}, {2}}), InputError);
}

// ---- Slopes.

// The CV bandwidths pinned for the bundled data sets (bandwidth_cases.hpp), by method.
struct SlopeCase {
    std::string name;
    Dataset data;
    std::vector<double> bandwidths;
};

std::vector<SlopeCase> SlopeCases(Method method) {
    std::vector<SlopeCase> cases;
    for (const BandwidthCase& c : BandwidthCases()) {
        if (c.method != method) continue;
        std::vector<std::string> predictors(c.predictors.begin(), c.predictors.end());
        std::vector<double> h;
        for (const char* v : c.result) h.push_back(std::stod(v));
        cases.push_back({c.name, Bundled(c.file, c.response, predictors), h});
    }
    return cases;
}

// The worst of |got - want| / scale over the slopes of every row that is not NaN, with
// the row, column and values where it is; the NaN rows counted.
struct SlopeAgreement {
    double worst = 0;
    int row = -1, column = -1;
    double got = 0;
    long double want = 0;
    int flagged = 0;
};

std::string Describe(const SlopeAgreement& a) {
    char text[200];
    std::snprintf(text, sizeof text, "worst %.3g at row %d, column %d (got %.17g, want %.17Lg), %d rows NaN", a.worst,
                  a.row, a.column + 1, a.got, a.want, a.flagged);
    return text;
}

void Account(SlopeAgreement& a, int r, int k, double got, long double want, double scale) {
    const double error = static_cast<double>(std::fabs(got - want)) / scale;
    if (!(error <= a.worst)) a = {std::isnan(error) ? INFINITY : error, r, k, got, want, a.flagged};
}

// Central differences of the constant method's prediction at `points` in column k, with
// the step 1e-5 h_k: the truncation error, about (step^2 / 6) |m'''|, and the rounding
// error of the two predictions over the step are both near 1e-11 of max|y| / h_k.
Column CentralDifferences(const SlopeCase& c, const std::vector<Column>& points, int k) {
    std::vector<Column> above = points, below = points;
    const double step = 1e-5 * c.bandwidths[k];
    for (double& v : above[k]) v += step;
    for (double& v : below[k]) v -= step;
    const Column high = PredictionAt(Method::Constant, c.data.y, c.data.x, c.bandwidths, above);
    const Column low = PredictionAt(Method::Constant, c.data.y, c.data.x, c.bandwidths, below);
    Column difference(high.size());
    for (std::size_t r = 0; r < high.size(); ++r) difference[r] = (high[r] - low[r]) / (above[k][r] - below[k][r]);
    return difference;
}

// max|y| / s_k, s_k the spread of predictor k: a slope's natural unit.
double SlopeUnit(const Dataset& data, int k) { return data.max_abs_y / StandardisationOf(data.x[k]).deviation; }

// A case's slopes at the training rows (in-sample) and on a grid along each column
// reaching past the data, each with its points.
struct SlopePlace {
    const char* where;
    std::vector<Column> points, slopes;
};

std::vector<SlopePlace> SlopePlaces(Method method, const SlopeCase& c) {
    const std::vector<Column> grid = GridAlongEachColumn(c.data, 41);
    return {{"rows", c.data.x, SlopesInSample(method, c.data.y, c.data.x, c.bandwidths)},
            {"grid", grid, SlopesAt(method, c.data.y, c.data.x, c.bandwidths, grid)}};
}

// The rows passed as points give the in-sample slopes' bits.
TEST(Slopes, ConstantMethodIsTheDerivativeOfItsPrediction) {
    for (const SlopeCase& c : SlopeCases(Method::Constant)) {
        const std::vector<SlopePlace> places = SlopePlaces(Method::Constant, c);
        const std::vector<Column>& at_rows = places[0].slopes;
        const std::vector<Column> rows_as_points =
            SlopesAt(Method::Constant, c.data.y, c.data.x, c.bandwidths, c.data.x);
        for (const SlopePlace& place : places) {
            SlopeAgreement a;
            for (int k = 0; k < static_cast<int>(c.data.x.size()); ++k) {
                const Column want = CentralDifferences(c, place.points, k);
                for (int r = 0; r < static_cast<int>(want.size()); ++r) {
                    const double got = place.slopes[k][r];
                    if (std::isnan(got)) {
                        a.flagged += k == 0;
                        continue;
                    }
                    Account(a, r, k, got, want[r], std::fabs(got) + SlopeUnit(c.data, k));
                }
            }
            std::printf("%-16s constant slopes at the %s: %s\n", c.name.c_str(), place.where, Describe(a).c_str());
            EXPECT_LE(a.worst, 1e-6) << c.name << " at the " << place.where << ": " << Describe(a);
            EXPECT_EQ(a.flagged, 0) << c.name << " at the " << place.where;
        }
        for (std::size_t k = 0; k < at_rows.size(); ++k) {
            for (std::size_t r = 0; r < at_rows[k].size(); ++r) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(rows_as_points[k][r]), std::bit_cast<std::uint64_t>(at_rows[k][r]))
                    << c.name << ", column " << k + 1 << ", row " << r;
            }
        }
    }
}

TEST(Slopes, LinearMethodIsTheDirectSolvesLine) {
    for (const SlopeCase& c : SlopeCases(Method::Linear)) {
        const int d = static_cast<int>(c.data.x.size());
        const std::vector<SlopePlace> places = SlopePlaces(Method::Linear, c);
        const std::vector<Column>& at_rows = places[0].slopes;
        for (const SlopePlace& place : places) {
            SlopeAgreement a;
            for (int r = 0; r < static_cast<int>(place.slopes[0].size()); ++r) {
                if (std::isnan(place.slopes[0][r])) {
                    ++a.flagged;
                    continue;
                }
                std::vector<long double> b;
                DirectLinearAt(c.data, c.bandwidths, PointAt(place.points, r), -1, &b);
                for (int k = 0; k < d; ++k) Account(a, r, k, place.slopes[k][r], b[k], SlopeUnit(c.data, k));
            }
            std::printf("%-24s linear slopes at the %s: %s\n", c.name.c_str(), place.where, Describe(a).c_str());
            EXPECT_LE(a.worst, 1e-10) << c.name << " at the " << place.where << ": " << Describe(a);
            EXPECT_EQ(a.flagged, 0) << c.name << " at the " << place.where;
        }
        // A row's slopes are NaN exactly where its fit is flagged.
        const Column fit = LinearFitInSample(c.data.x, c.data.y, c.bandwidths);
        for (std::size_t r = 0; r < fit.size(); ++r) {
            for (const Column& slope : at_rows) EXPECT_EQ(std::isnan(slope[r]), std::isnan(fit[r])) << c.name << ", row " << r;
        }
    }
}

// Data on a line far from the origin (x near 1e6, y near 3e6): the centred means keep the
// digits. The local line has the line's slope at any bandwidth; the constant method's
// derivative, Cov_w(x, y) / h^2 = 3 Var_w(x) / h^2, is 3 where the weights are those of
// the full Gaussian (points well inside evenly spaced data) and less towards an end.
TEST(Slopes, DataFarFromTheOrigin) {
    Column x, y;
    for (int i = 0; i < 400; ++i) {
        x.push_back(1e6 + 0.25 * i);
        y.push_back(3 * x.back() - 2);
    }
    const std::vector<Column> points = {{1e6 + 50, 1e6 + 60.125}};
    const std::vector<Column> linear = SlopesAt(Method::Linear, y, {x}, {4.0}, points);
    const std::vector<Column> constant = SlopesAt(Method::Constant, y, {x}, {4.0}, points);
    for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(linear[0][r], 3.0, 3e-10) << "row " << r;
        // The sum over a grid of step 0.25 = h / 16 gives the Gaussian's variance to far
        // better than 1e-9.
        EXPECT_NEAR(constant[0][r], 3.0, 3e-9) << "row " << r;
    }
}

TEST(Slopes, BadShapesAndPinnedBits) {
    EXPECT_THROW(SlopesInSample(Method::Constant, {1, 2, 3}, {}, {}), InputError);
    EXPECT_THROW(SlopesInSample(Method::Constant, {1, 2, 3}, {{1, 2}}, {1.0}), InputError);
    EXPECT_THROW(SlopesInSample(Method::Constant, {1, 2, 3}, {{1, 2, 3}}, {1.0, 1.0}), InputError);
    EXPECT_THROW(SlopesInSample(Method::Linear, {1, 2, 3}, {{1, 2, 3}}, {-1.0}), InputError);
    EXPECT_THROW(SlopesAt(Method::Constant, {1, 2, 3}, {{1, 2, 3}}, {1.0}, {{1}, {2}}), InputError);
    const std::vector<Column> eleven(MaxLinearPredictors + 1, Column{1, 2, 3});
    EXPECT_THROW(SlopesInSample(Method::Linear, {1, 2, 3}, eleven, std::vector<double>(11, 1.0)), InputError);
    EXPECT_EQ(SlopesInSample(Method::Constant, {1, 2, 3}, eleven, std::vector<double>(11, 1.0)).size(), 11u);

    const SlopeTable t = SmallSlopeTable();
    for (const PinnedSlopes& pinned : PinnedSlopeCases()) {
        const std::vector<Column> rows = SlopesInSample(pinned.method, t.y, t.x, pinned.bandwidths);
        const std::vector<Column> points = SlopesAt(pinned.method, t.y, t.x, pinned.bandwidths, t.points);
        ASSERT_EQ(pinned.bits.size(), rows.size()) << "case at line " << pinned.line;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            Column all = rows[k];
            all.insert(all.end(), points[k].begin(), points[k].end());
            ASSERT_EQ(pinned.bits[k].size(), all.size()) << "case at line " << pinned.line;
            for (std::size_t r = 0; r < all.size(); ++r)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(all[r]), pinned.bits[k][r])
                    << "case at line " << pinned.line << ", column " << k + 1 << ", row " << r << ": " << all[r];
        }
    }
}

}  // namespace
}  // namespace gavrel::method
