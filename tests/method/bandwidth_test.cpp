// The bandwidth arithmetic: the spreads, the grid and its ends, and per-column
// bandwidths by scaled columns.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "bandwidth.hpp"
#include "errors.hpp"
#include "regression.hpp"

namespace gavrel::method {
namespace {

TEST(Bandwidth, SpreadsAndGrid) {
    const auto s = ColumnSpreads({{1, 2, 3, 4}, {-2, 0, 2, 4}}, {"a", "b"});
    EXPECT_DOUBLE_EQ(s[0], std::sqrt(5.0 / 3.0));
    EXPECT_DOUBLE_EQ(s[1], 2 * std::sqrt(5.0 / 3.0));
    EXPECT_THROW(ColumnSpreads({{1, 2}, {3, 3}}, {"a", "b"}), InputError);
    EXPECT_THROW(ColumnSpreads({{1}}, {"a"}), InputError);

    const auto grid = GeometricGrid(0.5, 8.0, 5);
    ASSERT_EQ(grid.size(), 5u);
    EXPECT_EQ(grid.front(), 0.5);
    EXPECT_EQ(grid.back(), 8.0);
    for (int k = 1; k < 5; ++k) EXPECT_NEAR(grid[k] / grid[k - 1], 2.0, 1e-12) << k;

    EXPECT_NEAR(ReferenceFactor(133, 1), 1.06 * std::pow(133.0, -0.2), 1e-15);
}

// The moments on scaled values: the direct formulas' bits where their squares stay in
// range, exactly 2^k times as large for the column times 2^k, and finite for any finite
// column (the direct formulas overflow from about 1e154 and underflow below 1e-154).
TEST(Bandwidth, MomentsAtAnyScale) {
    const Column x = {3.5, -1.25, 8, 0.1, 2.75, 6};
    double sum = 0, squares = 0;
    for (double v : x) sum += v;
    const double mean = sum / 6;
    for (double v : x) squares += (v - mean) * (v - mean);
    const ColumnMoments direct{mean, std::sqrt(squares / 5)};
    const ColumnMoments m = MomentsOf(x);
    EXPECT_EQ(m.mean, direct.mean);
    EXPECT_EQ(m.deviation, direct.deviation);
    for (const int k : {-1018, -600, -1, 1, 531, 1019}) {
        Column scaled = x;
        for (double& v : scaled) v = std::ldexp(v, k);
        const ColumnMoments s = MomentsOf(scaled);
        EXPECT_EQ(s.mean, std::ldexp(m.mean, k)) << "2^" << k;
        EXPECT_EQ(s.deviation, std::ldexp(m.deviation, k)) << "2^" << k;
    }
    struct Row {
        int line;
        Column x;
        double deviation;  // to 1e-15
    };
    const Row rows[] = {
        {__LINE__, {1e160, 2e160, 3e160, 4e160}, 1e160 * std::sqrt(5.0 / 3.0)},
        {__LINE__, {-1e308, 1e308}, 1e308 * std::sqrt(2.0)},
        {__LINE__, {0, 0x1p-1074, 0x1p-1073}, 0x1p-1074},
        {__LINE__, {5, 5, 5}, 0},
        {__LINE__, {7}, 0},
    };
    for (const Row& row : rows) {
        const double got = MomentsOf(row.x).deviation;
        EXPECT_NEAR(got, row.deviation, 1e-15 * row.deviation) << "row at line " << row.line;
    }
    EXPECT_TRUE(std::isnan(MomentsOf({1, NAN, 2}).deviation));
    EXPECT_EQ(MomentsOf({}).mean, 0.0);
}

// The power of two of a spread brings it into [1, 2); the tables and bandwidth the core
// takes are the same bits for the columns, each times its own power of two, and their
// bandwidths likewise.
TEST(Bandwidth, ScalesOfSpreads) {
    struct Row {
        int line;
        double spread, scale;
    };
    const Row rows[] = {
        {__LINE__, 1, 1},          {__LINE__, 1.999, 1},          {__LINE__, 2, 0.5},
        {__LINE__, 0.75, 2},       {__LINE__, 1e160, 0x1p-531},   {__LINE__, DBL_MAX, 0x1p-1022},
        {__LINE__, 0x1p-1074, 0x1p1022}, {__LINE__, 0, 1},        {__LINE__, INFINITY, 1},
        {__LINE__, NAN, 1},        {__LINE__, -3, 1},
    };
    for (const Row& row : rows) EXPECT_EQ(SpreadScale(row.spread), row.scale) << "row at line " << row.line;

    const std::vector<Column> x = {{0.3, 1.7, -2.2, 5.1, 0.9}, {40, 12, 77, 3, 51}};
    const std::vector<double> h = {0.8, 9.5};
    const KernelInput at_1 = ScaleForBandwidths(x, h);
    for (const auto& [k1, k2] : {std::pair{-600, 3}, std::pair{531, -531}, std::pair{1, 1}}) {
        std::vector<Column> scaled = x;
        for (double& v : scaled[0]) v = std::ldexp(v, k1);
        for (double& v : scaled[1]) v = std::ldexp(v, k2);
        const KernelInput got = ScaleForBandwidths(scaled, {std::ldexp(h[0], k1), std::ldexp(h[1], k2)});
        EXPECT_EQ(got.columns, at_1.columns) << "2^" << k1 << ", 2^" << k2;
        EXPECT_EQ(got.bandwidth, at_1.bandwidth) << "2^" << k1 << ", 2^" << k2;
        // Points take the training columns' scales.
        const KernelInput points = ScaleForBandwidths({{std::ldexp(1.0, k1)}, {std::ldexp(2.0, k2)}},
                                                      {std::ldexp(h[0], k1), std::ldexp(h[1], k2)},
                                                      SpreadScales(scaled));
        EXPECT_EQ(points.columns, ScaleForBandwidths({{1.0}, {2.0}}, h, SpreadScales(x)).columns);
    }
}

// The grid's ends: defaults from the data, the user's bounds (bandwidths of column 1),
// and a bound given alone beyond the other's default.
TEST(Bandwidth, GridRange) {
    const double t0 = ReferenceFactor(100, 2), s1 = 4;
    struct Row {
        int line;
        double lower_bandwidth, upper_bandwidth;
        double lower, upper;
    };
    const Row rows[] = {
        {__LINE__, 0, 0, t0 / 10, 2 * t0},
        {__LINE__, 0.4, 8, 0.1, 2},
        {__LINE__, 0.4, 0, 0.1, 2 * t0},
        {__LINE__, 0, 0.8 * t0, t0 / 10, 0.2 * t0},
        {__LINE__, 20 * t0, 0, 5 * t0, 100 * t0},  // lower beyond the default upper
        {__LINE__, 0, 0.2 * t0, 0.0025 * t0, 0.05 * t0},  // upper below the default lower
    };
    for (const Row& row : rows) {
        const FactorRange range = GridRange(100, 2, s1, row.lower_bandwidth, row.upper_bandwidth);
        EXPECT_DOUBLE_EQ(range.lower, row.lower) << "row at line " << row.line;
        EXPECT_DOUBLE_EQ(range.upper, row.upper) << "row at line " << row.line;
    }
}

// Scaled columns with one bandwidth are the estimator with one bandwidth per column:
// compared with a direct long double computation of prod_c NormDist(delta_c, h_c).
TEST(Bandwidth, ScaledColumnsGivePerColumnBandwidths) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 60;
    const std::vector<double> h = {0.3, 40.0, 0.002};
    std::vector<Column> x(3, Column(n));
    Column y(n);
    for (int j = 0; j < n; ++j) {
        for (int c = 0; c < 3; ++c) x[c][j] = u(random) * h[c] * 4;
        y[j] = u(random) * 100;
    }
    const KernelInput input = ScaleForBandwidths(x, h);
    const std::vector<Column>& scaled = input.columns;
    // Column 1 and its bandwidth times the power of two of its spread, the others in its units.
    const double g = SpreadScale(ColumnSpreads(x, {})[0]);
    EXPECT_EQ(input.bandwidth, h[0] * g);
    for (int j = 0; j < n; ++j) EXPECT_EQ(scaled[0][j], x[0][j] * g) << "row " << j;
    // Equal bandwidths: every column times that power of two.
    const KernelInput equal = ScaleForBandwidths(x, {0.3, 0.3, 0.3});
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < n; ++j) EXPECT_EQ(equal.columns[c][j], x[c][j] * g) << "column " << c << ", row " << j;

    Matrix xm(n, 3), ym(n, 1);
    for (int j = 0; j < n; ++j) {
        for (int c = 0; c < 3; ++c) xm.at(j, c) = scaled[c][j];
        ym.at(j, 0) = y[j];
    }
    const Matrix fit = FitInSample(xm, ym, input.bandwidth);
    for (int r = 0; r < n; ++r) {
        long double sum = 0, weighted = 0;
        for (int j = 0; j < n; ++j) {
            long double k = 1;
            for (int c = 0; c < 3; ++c) {
                const long double delta = static_cast<long double>(x[c][r]) - x[c][j];
                k *= std::exp(-delta * delta / (2.0L * h[c] * h[c])) / h[c];
            }
            sum += k;
            weighted += k * y[j];
        }
        EXPECT_NEAR(fit.at(r, 0), static_cast<double>(weighted / sum), 1e-10) << "row " << r;
    }
}

}  // namespace
}  // namespace gavrel::method
