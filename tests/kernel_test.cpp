// The kernel factor, the product kernel and the weighted mean at one point.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "regression.hpp"

namespace gavrel {
namespace {

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(Constants, FifteenDigitPi) {
    EXPECT_EQ(Bits(Pi15), 0x400921FB54442D11u);
    EXPECT_EQ(Pi15, 3.14159265358979);
}

struct NormDistRow {
    int line;
    double x, h;
    double want;  // compared bit for bit
};

const NormDistRow kNormDistRows[] = {
    {__LINE__, 0.0, 1.0, 0.39894228040143287},  // the coefficient; 3 ulp from 1/sqrt(2 pi)
    {__LINE__, 0.0, 2.0, 0.19947114020071643},
    {__LINE__, 0.0, -1.0, -0.39894228040143287},
    {__LINE__, -0.0, 1.0, 0.39894228040143287},
    {__LINE__, 38.0, 1.0, 0.0},   // t = -722: below the floor, not a subnormal
    {__LINE__, 37.65, 1.0, 0.0},  // just beyond the floor distance
    {__LINE__, 1e200, 1.0, 0.0},  // x * x overflows: t = -inf
    {__LINE__, std::numeric_limits<double>::infinity(), 1.0, 0.0},
};

TEST(NormDist, Table) {
    for (const NormDistRow& row : kNormDistRows) {
        EXPECT_EQ(Bits(NormDist(row.x, row.h)), Bits(row.want)) << "row at line " << row.line;
    }
}

TEST(NormDist, JustInsideTheFloorDistanceIsSubnormal) {
    const double v = NormDist(37.64, 1.0);  // t = -708.3848
    EXPECT_GT(v, 0.0);
    EXPECT_LT(v, DBL_MIN);
}

TEST(NormDist, ZeroBandwidthIsNaN) {
    for (double x : {0.0, 1.0, -1.0, 1e300}) EXPECT_TRUE(std::isnan(NormDist(x, 0.0))) << x;
}

TEST(NormDist, NegativeBandwidthNegatesTheValue) {
    for (double x : {0.0, 0.5, -1.25, 3.0, 30.0})
        for (double h : {0.3, 1.0, 7.5}) EXPECT_EQ(Bits(NormDist(x, -h)), Bits(-NormDist(x, h))) << x << " " << h;
}

TEST(NormDist, MatchesTheFactorWithPrecomputedConstants) {
    for (double h : {0.001, 0.3, 1.0, -2.0, 1e300})
        for (double x : {0.0, 0.1, -2.5, 40.0}) {
            EXPECT_EQ(Bits(NormDist(x, h)), Bits(NormDistWith(x, KernelConstantsFor(h)))) << x << " " << h;
        }
}

TEST(KernelProduct, NoCoordinatesGivesOne) {
    const double a[1] = {3.0}, b[1] = {-7.0};
    EXPECT_EQ(KernelProduct(a, b, 0, 1.0), 1.0);
    EXPECT_EQ(KernelProduct(nullptr, nullptr, 0, 0.0), 1.0);
}

TEST(KernelProduct, ProductOfFactorsInColumnOrder) {
    const double point[3] = {0.5, -1.0, 2.0}, row[3] = {0.25, 1.0, 2.5};
    double want = 1.0;
    for (int c = 0; c < 3; ++c) want = NormDist(point[c] - row[c], 0.7) * want;
    EXPECT_EQ(Bits(KernelProduct(point, row, 3, 0.7)), Bits(want));
}

// Training rows at the given 1-d positions.
Matrix Column(std::initializer_list<double> values) {
    Matrix m(static_cast<std::int32_t>(values.size()), 1);
    std::int32_t r = 0;
    for (double v : values) m.at(r++, 0) = v;
    return m;
}

TEST(WeightedMeanAt, ThreeCoincidentRowsNormaliseEachWeight) {
    const Matrix x = Column({0.0, 0.0, 0.0});
    const double y[3] = {1.0, 2.0, 4.0};
    const double point[1] = {0.0};
    double kernel[3], weight[3];
    const double estimate = WeightedMeanAt(point, x, y, 1.0, kernel, weight);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(kernel[j], 0.39894228040143287);
        EXPECT_EQ(weight[j], 0.3333333333333333);
    }
    EXPECT_EQ(Bits(kernel[0] + kernel[1] + kernel[2]), Bits(1.1968268412042986));
    EXPECT_EQ(Bits(estimate), Bits(2.333333333333333));
    EXPECT_NE(Bits(estimate), Bits(2.3333333333333335)) << "formed as one division";
}

TEST(WeightedMeanAt, OneRowGivesItsResponseExactly) {
    const Matrix x = Column({0.7});
    const double y[1] = {-3.141};
    const double point[1] = {0.0};
    double kernel[1], weight[1];
    EXPECT_EQ(WeightedMeanAt(point, x, y, 1.0, kernel, weight), -3.141);
    EXPECT_EQ(weight[0], 1.0);
}

TEST(WeightedMeanAt, NoRowsGivesPositiveZero) {
    const Matrix x(0, 1);
    const double point[1] = {0.0};
    const double estimate = WeightedMeanAt(point, x, nullptr, 1.0, nullptr, nullptr);
    EXPECT_EQ(Bits(estimate), Bits(0.0));
}

TEST(WeightedMeanAt, RowWithZeroKernelContributesNothing) {
    const Matrix x = Column({0.0, 0.5, 100.0});
    const double y1[3] = {1.0, 2.0, 5.0}, y2[3] = {1.0, 2.0, -1e300};
    const double point[1] = {0.0};
    double kernel[3], weight[3];
    const double a = WeightedMeanAt(point, x, y1, 1.0, kernel, weight);
    EXPECT_EQ(kernel[2], 0.0);
    EXPECT_EQ(weight[2], 0.0);
    EXPECT_EQ(Bits(WeightedMeanAt(point, x, y2, 1.0, kernel, weight)), Bits(a));
}

TEST(WeightedMeanAt, DegenerateCasesGiveNaN) {
    const double y[1] = {1.0};
    double kernel[1], weight[1];
    {   // every kernel product 0: 0/0
        const Matrix x = Column({100.0});
        const double point[1] = {0.0};
        EXPECT_TRUE(std::isnan(WeightedMeanAt(point, x, y, 1.0, kernel, weight)));
    }
    {   // h = 1e300, d = 2: the coefficient squared underflows
        Matrix x(1, 2);
        const double point[2] = {0.0, 0.0};
        EXPECT_TRUE(std::isnan(WeightedMeanAt(point, x, y, 1e300, kernel, weight)));
    }
    {   // h = 0
        const Matrix x = Column({0.0});
        const double point[1] = {0.0};
        EXPECT_TRUE(std::isnan(WeightedMeanAt(point, x, y, 0.0, kernel, weight)));
    }
}

TEST(WeightedMeanAt, CoefficientPowerOverflowsAt119Columns) {
    // h = 0.001: the self kernel product is 398.94228040143287^d.
    for (std::int32_t d : {118, 119}) {
        Matrix x(1, d);
        std::vector<double> point(static_cast<std::size_t>(d), 0.0);
        const double y[1] = {6.5};
        double kernel[1], weight[1];
        const double estimate = WeightedMeanAt(point.data(), x, y, 0.001, kernel, weight);
        if (d == 118) {
            EXPECT_TRUE(std::isfinite(kernel[0]));
            EXPECT_EQ(estimate, 6.5);
        } else {
            EXPECT_EQ(kernel[0], std::numeric_limits<double>::infinity());
            EXPECT_TRUE(std::isnan(estimate));
        }
    }
}

TEST(WeightedMeanAt, NegativeBandwidthGivesTheSameBits) {
    const Matrix x = Column({0.0, 0.3, 1.1, -2.0});
    const double y[4] = {1.0, -2.0, 3.5, 0.25};
    const double point[1] = {0.2};
    double kernel[4], weight[4];
    for (double h : {0.2, 1.0, 3.0}) {
        const double plus = WeightedMeanAt(point, x, y, h, kernel, weight);
        EXPECT_EQ(Bits(WeightedMeanAt(point, x, y, -h, kernel, weight)), Bits(plus)) << h;
    }
}

}  // namespace
}  // namespace gavrel
