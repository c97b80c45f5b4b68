// GavrelMethods.dll gives the bits that the same arithmetic gives through Gavrel.dll's
// exports: the constant method as Gavrel, Gavrel_Cross and GavrelVali on the tables
// scaled for the bandwidths, the linear method as the method library's local-linear
// functions fed by those exports' weighted means, the CV score as ScoreOf of the
// leave-one-out fit. One row per case: method, d, bandwidths. The slopes: the bits pinned
// for the method library on every build (slope_cases.hpp).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bandwidth.hpp"
#include "bandwidth_search.hpp"
#include "columns.hpp"
#include "local_linear.hpp"
#include "methods_host.hpp"
#include "slope_cases.hpp"

namespace gavrel::fixture {
namespace {

using method::Column;
using method::Method;

// Gavrel.dll's results as the method library's callables take them.
std::vector<Column> MeansThroughGavrel(const std::vector<Column>& predictors, const std::vector<Column>& columns,
                                       double h, bool leave_one_out) {
    const OwnedVariant y(Table(method::MatrixOf(columns))), x(Table(method::MatrixOf(predictors)));
    const Result got = leave_one_out ? CallGavrelCross(y.v, x.v, h) : CallGavrel(y.v, x.v, h);
    EXPECT_FALSE(got.is_error);
    return method::ColumnsOf(got.values);
}

std::vector<Column> MeansThroughVali(const std::vector<Column>& predictors, const std::vector<Column>& columns, double h,
                                     const std::vector<Column>& points) {
    const OwnedVariant x(Table(method::MatrixOf(predictors))), p(Table(method::MatrixOf(points)));
    std::vector<Column> means;
    for (const Column& column : columns) {
        const OwnedVariant y(Table(method::MatrixOf({column})));
        const Result got = CallGavrelVali(y.v, x.v, h, p.v);
        EXPECT_FALSE(got.is_error);
        means.push_back(got.values.values);
    }
    return means;
}

struct Reference {
    Column fit, loo, predicted;
    double score;
};

Reference ThroughGavrel(Method chosen, const Column& y, const std::vector<Column>& x, const std::vector<double>& h,
                        const std::vector<Column>& points) {
    Reference r;
    if (chosen == Method::Linear) {
        r.fit = method::LinearFitInSample(x, y, h, [](auto& p, auto& c, double b) { return MeansThroughGavrel(p, c, b, false); });
        r.loo = method::LinearFitLeaveOneOut(x, y, h, [](auto& p, auto& c, double b) { return MeansThroughGavrel(p, c, b, true); });
        r.predicted = method::LinearPredictAt(x, y, h, points, MeansThroughVali);
    } else {
        const method::KernelInput scaled = method::ScaleForBandwidths(x, h);
        const method::KernelInput at = method::ScaleForBandwidths(points, h, method::SpreadScales(x));
        r.fit = MeansThroughGavrel(scaled.columns, {y}, scaled.bandwidth, false)[0];
        r.loo = MeansThroughGavrel(scaled.columns, {y}, scaled.bandwidth, true)[0];
        r.predicted = MeansThroughVali(scaled.columns, {y}, scaled.bandwidth, at.columns)[0];
    }
    const method::Score score = method::ScoreOf(y, r.loo);
    r.score = score.scored ? score.value : std::nan("");
    return r;
}

void ExpectSameBits(const Result& got, const Column& want, const std::string& what) {
    ASSERT_FALSE(got.is_error) << what;
    ASSERT_EQ(got.values.cols, 1) << what;
    ASSERT_EQ(got.values.values.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got.values.values[i])) << what << ", row " << i;
        else
            EXPECT_EQ(Bits(got.values.values[i]), Bits(want[i])) << what << ", row " << i;
    }
}

struct PathCase {
    int line;
    Method method;
    int d;
    std::vector<double> bandwidths;
};

const PathCase PathCases[] = {
    {__LINE__, Method::Constant, 1, {0.6}},
    {__LINE__, Method::Constant, 3, {0.6, 1.1, 7.0}},
    {__LINE__, Method::Constant, 3, {0.05, 0.05, 0.5}},  // rows beyond the kernel's reach: NaN
    {__LINE__, Method::Linear, 1, {0.8}},
    {__LINE__, Method::Linear, 3, {0.9, 1.4, 9.0}},
    {__LINE__, Method::Linear, 3, {3e3, 1.4, 9.0}},  // linear in column 1
};

// 12 rows of three columns on different scales, a response with curvature.
void SmallTable(int d, Column& y, std::vector<Column>& x, std::vector<Column>& points) {
    x.assign(d, Column());
    points.assign(d, Column());
    for (int i = 0; i < 12; ++i) {
        const double t = i * 0.37;
        const double coordinates[3] = {t, std::fmod(i * 1.7, 3.1), 10.0 * std::fmod(i * 0.91, 2.3)};
        for (int c = 0; c < d; ++c) x[c].push_back(coordinates[c]);
        y.push_back(std::sin(t) + 0.1 * coordinates[1] - 0.02 * coordinates[2] + 0.05 * (i % 3));
    }
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < d; ++c) points[c].push_back(x[c][3 * k] + 0.11 * (c + 1));
}

TEST(MethodsPaths, SameBitsAsGavrelDll) {
    for (const PathCase& c : PathCases) {
        const std::string where = "line " + std::to_string(c.line);
        Column y;
        std::vector<Column> x, points;
        SmallTable(c.d, y, x, points);
        const Reference want = ThroughGavrel(c.method, y, x, c.bandwidths, points);

        const OwnedVariant ys(Table(method::MatrixOf({y}))), xs(Table(method::MatrixOf(x)));
        const OwnedVariant ps(Table(method::MatrixOf(points)));
        Matrix row(1, c.d);
        row.values = c.bandwidths;
        const OwnedVariant h(Table(row));
        const OwnedVariant name(Text(c.method == Method::Linear ? L"linear" : L"constant"));
        const OwnedVariant options(Options({{L"method", name.v}}));
        ExpectSameBits(CallMethodFit(ys.v, xs.v, h.v, options.v), want.fit, where + ", fit");
        ExpectSameBits(CallMethodLooFit(ys.v, xs.v, h.v, options.v), want.loo, where + ", leave-one-out");
        ExpectSameBits(CallMethodPredict(ys.v, xs.v, h.v, ps.v, options.v), want.predicted, where + ", prediction");
        ExpectSameBits(CallMethodCvScore(ys.v, xs.v, h.v, options.v), {want.score}, where + ", CV score");
    }
}

// The slopes at the rows (points Empty) and at the table's points, column by column.
TEST(MethodsPaths, SlopesHaveThePinnedBits) {
    const method::SlopeTable t = method::SmallSlopeTable();
    const OwnedVariant ys(Table(method::MatrixOf({t.y}))), xs(Table(method::MatrixOf(t.x)));
    const OwnedVariant ps(Table(method::MatrixOf(t.points)));
    for (const method::PinnedSlopes& pinned : method::PinnedSlopeCases()) {
        const std::string where = "case at line " + std::to_string(pinned.line) + " of slope_cases.hpp";
        Matrix row(1, 2);
        row.values = pinned.bandwidths;
        const OwnedVariant h(Table(row));
        const OwnedVariant name(Text(pinned.method == Method::Linear ? L"linear" : L"constant"));
        const OwnedVariant options(Options({{L"method", name.v}}));
        const Result at_rows = CallMethodSlope(ys.v, xs.v, h.v, VARIANT{}, options.v);
        const Result at_points = CallMethodSlope(ys.v, xs.v, h.v, ps.v, options.v);
        ASSERT_FALSE(at_rows.is_error) << where;
        ASSERT_FALSE(at_points.is_error) << where;
        ASSERT_EQ(at_rows.values.rows, 8) << where;
        ASSERT_EQ(at_points.values.rows, 3) << where;
        for (std::int32_t k = 0; k < 2; ++k) {
            ASSERT_EQ(at_rows.values.cols, 2) << where;
            ASSERT_EQ(at_points.values.cols, 2) << where;
            for (std::int32_t r = 0; r < 11; ++r) {
                const double got = r < 8 ? at_rows.values.at(r, k) : at_points.values.at(r - 8, k);
                EXPECT_EQ(Bits(got), pinned.bits[k][r]) << where << ", column " << k + 1 << ", row " << r;
            }
        }
    }
}

}  // namespace
}  // namespace gavrel::fixture
