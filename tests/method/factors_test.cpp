// Factor predictors: their levels compared exactly, the encoding against the
// Aitchison-Aitken weights computed directly (in long double), the linear method's line
// through the numeric columns only, unseen levels, the inputs refused, and the search on
// the bundled mixed data set (bandwidth_cases.hpp pins it).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bandwidth_cases.hpp"
#include "bandwidth_search.hpp"
#include "case_data.hpp"
#include "errors.hpp"
#include "factors.hpp"
#include "loo_score.hpp"
#include "slope.hpp"

namespace gavrel::method {
namespace {

// 3 levels x 10 rows, the levels interleaved so that no group is a block of rows.
const std::vector<std::string> Groups = {"a", "b", "c", "a", "c", "b", "b", "a", "c", "c", "a", "b", "a", "c", "b",
                                         "b", "a", "c", "a", "b", "c", "c", "a", "b", "a", "b", "c", "a", "c", "b"};
const Column Y = {1.0, 4.5, -2.0, 1.5, -1.0, 5.0, 3.5, 0.5, -3.0, -2.5, 2.0, 4.0, 1.25, -1.5, 6.0,
                  4.25, 0.75, -2.25, 1.75, 5.5, -1.75, -2.75, 0.25, 3.75, 1.1, 4.9, -2.1, 0.9, -1.2, 5.2};
const Column X = {0.1, 0.4, 0.35, 0.8, 1.1, 1.3, 1.9, 0.2, 0.5, 0.75, 1.05, 1.45, 1.6, 0.05, 0.9,
                  1.2, 0.3, 1.75, 0.65, 1.0, 0.45, 1.35, 1.85, 0.15, 0.55, 0.7, 1.5, 1.15, 0.95, 0.6};

double MaxAbs(const Column& v) {
    double m = 0;
    for (double x : v) m = std::fmax(m, std::fabs(x));
    return m;
}

// The weight of training row j at a point: the Gaussian factor of each numeric column
// (h_k), and the Aitchison-Aitken factor of the factor column (1 - lambda for the same
// level, lambda / (c - 1) for another), in long double.
struct DirectKernel {
    std::vector<const Column*> numeric;
    std::vector<double> bandwidths;
    const Column* codes;
    int levels;
    double rho;

    long double Weight(const std::vector<double>& point_numeric, double point_code, std::size_t j) const {
        const long double lambda = (levels - 1) * static_cast<long double>(rho) / (1 + (levels - 1) * static_cast<long double>(rho));
        long double w = point_code == (*codes)[j] ? 1 - lambda : lambda / (levels - 1);
        for (std::size_t k = 0; k < numeric.size(); ++k) {
            const long double z = (point_numeric[k] - (*numeric[k])[j]) / static_cast<long double>(bandwidths[k]);
            w *= std::exp(-0.5L * z * z);
        }
        return w;
    }

    // Nadaraya-Watson at training row i, leaving it out or not.
    double FitAt(std::size_t i, bool leave_out) const {
        std::vector<double> p;
        for (const Column* x : numeric) p.push_back((*x)[i]);
        long double s = 0, a = 0;
        for (std::size_t j = 0; j < Y.size(); ++j) {
            if (leave_out && j == i) continue;
            const long double w = Weight(p, (*codes)[i], j);
            s += w;
            a += w * Y[j];
        }
        return static_cast<double>(a / s);
    }

    // The local line through the numeric column 0 with these weights, at training row i.
    double LineAt(std::size_t i) const {
        long double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        const std::vector<double> p = {(*numeric[0])[i]};
        for (std::size_t j = 0; j < Y.size(); ++j) {
            const long double w = Weight(p, (*codes)[i], j), x = (*numeric[0])[j];
            s += w, sx += w * x, sy += w * Y[j], sxx += w * x * x, sxy += w * x * Y[j];
        }
        const long double mx = sx / s, my = sy / s;
        const long double slope = (sxy / s - mx * my) / (sxx / s - mx * mx);
        return static_cast<double>(my + slope * (p[0] - mx));
    }

    // At training row i: the local line's slope (`line`), or the derivative of the
    // Nadaraya-Watson estimate along numeric column 0, Cov_w(x, y) / h^2.
    double SlopeAt(std::size_t i, bool line) const {
        long double s = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        const std::vector<double> p = {(*numeric[0])[i]};
        for (std::size_t j = 0; j < Y.size(); ++j) {
            const long double w = Weight(p, (*codes)[i], j), x = (*numeric[0])[j];
            s += w, sx += w * x, sy += w * Y[j], sxx += w * x * x, sxy += w * x * Y[j];
        }
        const long double mx = sx / s, my = sy / s, cov = sxy / s - mx * my;
        const long double h = bandwidths[0];
        return static_cast<double>(line ? cov / (sxx / s - mx * mx) : cov / (h * h));
    }
};

TEST(Factors, LevelsAreTextComparedExactly) {
    const FactorCoding coding = CodeFactor({"North", "north", "North ", "North", "1", "1.0", " North"});
    EXPECT_EQ(coding.levels, (std::vector<std::string>{"North", "north", "North ", "1", "1.0", " North"}));
    EXPECT_EQ(coding.codes, (Column{0, 1, 2, 0, 3, 4, 5}));
    EXPECT_EQ(CodesAmong(coding.levels, {"1", "NORTH", "North", ""}), (Column{3, UnseenLevel, 0, UnseenLevel}));
}

// rho = 0: each group on its own; rho = 1: the pooled mean; in between, the
// Aitchison-Aitken weights; in-sample, leave-one-out and at points, to 1e-14 of max|y|.
TEST(Factors, OneFactorMatchesAitchisonAitken) {
    const FactorCoding coding = CodeFactor(Groups);
    ASSERT_EQ(coding.levels.size(), 3u);
    const std::vector<Column> x = {coding.codes};
    const PredictorLevels levels = {3};
    const double tolerance = 1e-14 * MaxAbs(Y);
    for (const double rho : {0.0, 1e-300, 0.05, 0.3, 0.7, 1 - 1e-12, 1.0}) {
        SCOPED_TRACE(rho);
        const DirectKernel direct{{}, {}, &coding.codes, 3, rho};
        const Column fit = InSampleFit(Method::Constant, Y, x, {rho}, levels);
        const Column loo = LeaveOneOutFit(Method::Constant, Y, x, {rho}, {}, levels);
        for (std::size_t i = 0; i < Y.size(); ++i) {
            EXPECT_NEAR(fit[i], direct.FitAt(i, false), tolerance) << "row " << i;
            EXPECT_NEAR(loo[i], direct.FitAt(i, true), tolerance) << "row " << i;
        }
        const Column at = PredictionAt(Method::Constant, Y, x, {rho}, {{2, 0, UnseenLevel, 1}}, levels);
        EXPECT_EQ(at[0], fit[2]);  // row 2 is of level "c", code 2
        EXPECT_EQ(at[1], fit[0]);
        EXPECT_TRUE(std::isnan(at[2]));
        EXPECT_EQ(at[3], fit[1]);
        EXPECT_EQ(UnseenRows({{2, 0, UnseenLevel, 1}}, levels), std::vector<int>{2});
    }
    // The limits themselves: the group means and the pooled mean.
    const Column groups = InSampleFit(Method::Constant, Y, x, {0.0}, levels);
    const Column pooled = InSampleFit(Method::Constant, Y, x, {1.0}, levels);
    double all = 0, mean_a = 0;
    int count_a = 0;
    for (std::size_t i = 0; i < Y.size(); ++i) {
        all += Y[i];
        if (Groups[i] == "a") mean_a += Y[i], ++count_a;
    }
    EXPECT_NEAR(groups[0], mean_a / count_a, tolerance);
    EXPECT_NEAR(pooled[0], all / Y.size(), tolerance);
}

// A factor and a number: the product of the two kernels, for both orders of the columns;
// the linear method's line runs through the number alone, the factor weighing it.
TEST(Factors, FactorAndNumberWeighTogether) {
    const FactorCoding coding = CodeFactor(Groups);
    const double h = 0.3, rho = 0.25;
    const DirectKernel direct{{&X}, {h}, &coding.codes, 3, rho};
    const double tolerance = 1e-13 * MaxAbs(Y);
    const std::vector<Column> number_first = {X, coding.codes}, factor_first = {coding.codes, X};
    const Column fit = InSampleFit(Method::Constant, Y, number_first, {h, rho}, {0, 3});
    const Column fit_swapped = InSampleFit(Method::Constant, Y, factor_first, {rho, h}, {3, 0});
    const Column line = InSampleFit(Method::Linear, Y, number_first, {h, rho}, {0, 3});
    const Column line_loo = LeaveOneOutFit(Method::Linear, Y, factor_first, {rho, h}, {}, {3, 0});
    const Column line_at = PredictionAt(Method::Linear, Y, factor_first, {rho, h}, factor_first, {3, 0});
    for (std::size_t i = 0; i < Y.size(); ++i) {
        EXPECT_NEAR(fit[i], direct.FitAt(i, false), tolerance) << "row " << i;
        EXPECT_EQ(fit_swapped[i], fit[i]) << "row " << i;
        EXPECT_NEAR(line[i], direct.LineAt(i), 1e-10 * MaxAbs(Y)) << "row " << i;
        EXPECT_EQ(line_at[i], line[i]) << "row " << i;
        EXPECT_NE(line_loo[i], line[i]) << "row " << i;
    }
    EXPECT_EQ(CvScore(Method::Linear, Y, factor_first, {rho, h}, {}, {3, 0}).value, ScoreOf(Y, line_loo).value);
    // Several responses at once: each column's prediction, the weights formed once.
    const std::vector<Column> both = PredictionsAt(Method::Constant, {Y, X}, factor_first, {rho, h}, factor_first, {3, 0});
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(both[k], PredictionAt(Method::Constant, k == 0 ? Y : X, factor_first, {rho, h}, factor_first, {3, 0}));
    // Ranges of rows of the leave-one-out fit, fitted apart, join into the whole fit.
    for (const Method method : {Method::Constant, Method::Linear}) {
        const Column whole = LeaveOneOutFit(method, Y, number_first, {h, rho}, {}, {0, 3});
        Column joined = LeaveOneOutFitRows(method, Y, number_first, {h, rho}, 0, 11, {0, 3});
        const Column rest = LeaveOneOutFitRows(method, Y, number_first, {h, rho}, 11, 30, {0, 3});
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, whole);
    }
}

// Slopes with a factor: the numeric column's as the weights of both columns give them
// (the constant method's derivative, the linear method's line), none for the factor, in
// either order of the columns; a point with an unseen level has none at all.
TEST(Factors, SlopesTakeTheFactorsWeights) {
    const FactorCoding coding = CodeFactor(Groups);
    const double h = 0.3, rho = 0.25;
    const DirectKernel direct{{&X}, {h}, &coding.codes, 3, rho};
    const std::vector<Column> number_first = {X, coding.codes}, factor_first = {coding.codes, X};
    const std::vector<Column> points = {{X[4], X[7]}, {coding.codes[4], UnseenLevel}};
    for (const Method method : {Method::Constant, Method::Linear}) {
        SCOPED_TRACE(method == Method::Linear ? "linear" : "constant");
        const double tolerance = 1e-10 * MaxAbs(Y) / h;
        const std::vector<Column> slopes = SlopesInSample(method, Y, number_first, {h, rho}, {0, 3});
        const std::vector<Column> swapped = SlopesInSample(method, Y, factor_first, {rho, h}, {3, 0});
        ASSERT_EQ(slopes.size(), 2u);
        for (std::size_t i = 0; i < Y.size(); ++i) {
            EXPECT_NEAR(slopes[0][i], direct.SlopeAt(i, method == Method::Linear), tolerance) << "row " << i;
            EXPECT_TRUE(std::isnan(slopes[1][i])) << "row " << i;
            EXPECT_EQ(swapped[1][i], slopes[0][i]) << "row " << i;
            EXPECT_TRUE(std::isnan(swapped[0][i])) << "row " << i;
        }
        const std::vector<Column> at = SlopesAt(method, Y, number_first, {h, rho}, points, {0, 3});
        EXPECT_NEAR(at[0][0], slopes[0][4], tolerance);
        for (const Column& column : at) EXPECT_TRUE(std::isnan(column[1]));
        EXPECT_TRUE(std::isnan(at[1][0]));
    }
    EXPECT_THROW(SlopesInSample(Method::Linear, Y, {coding.codes}, {rho}, {3}), InputError);
    EXPECT_THROW(SlopesInSample(Method::Constant, Y, number_first, {h, 1.5}, {0, 3}), InputError);
}

// rho = 0 is a finite scale beyond the exponential's floor; without factors the
// encoding is the per-column scaling.
TEST(Factors, Encoding) {
    const KernelInput zero = KernelInputFor({{0, 1, 2, 1}}, {3}, {0.0});
    ASSERT_EQ(zero.columns.size(), 3u);
    EXPECT_EQ(zero.bandwidth, FactorBandwidth);
    EXPECT_EQ(zero.columns[1], (Column{0, ZeroRhoScale * FactorBandwidth, 0, ZeroRhoScale * FactorBandwidth}));
    const KernelInput unseen = KernelInputFor({{UnseenLevel, 7, 0.5}}, {2}, {0.5});
    for (const Column& indicator : unseen.columns)
        for (double v : indicator) EXPECT_TRUE(std::isnan(v));
    const KernelInput plain = KernelInputFor({{1, 2}, {3, 4}}, {}, {0.5, 2.0});
    const KernelInput scaled = ScaleForBandwidths({{1, 2}, {3, 4}}, {0.5, 2.0});
    EXPECT_EQ(plain.columns, scaled.columns);
    EXPECT_EQ(plain.bandwidth, scaled.bandwidth);
    EXPECT_EQ(plain.bandwidth, 0.5 * 2);  // the spread sqrt(1/2) brought into [1, 2)

    EXPECT_EQ(RhoOfLogit(-FactorLogitEnd), 0.0);
    EXPECT_EQ(RhoOfLogit(FactorLogitEnd), 1.0);
    EXPECT_EQ(RhoOfLogit(0), HeldRho);
    for (double u = -FactorLogitEnd; u < FactorLogitEnd; u += FactorLogitStep / 4)
        EXPECT_LT(RhoOfLogit(u), RhoOfLogit(u + FactorLogitStep / 4)) << u;
    EXPECT_DOUBLE_EQ(AitchisonAitkenLambda(0.5, 3), 0.5);
    EXPECT_EQ(AitchisonAitkenLambda(1, 4), 0.75);
}

TEST(Factors, InputsRefused) {
    const std::vector<Column> x = {X, CodeFactor(Groups).codes};
    const PredictorLevels levels = {0, 3};
    struct Case {
        int line;
        std::vector<Column> x;
        PredictorLevels levels;
        std::vector<double> bandwidths;
        Method method;
    };
    const Column one_level(Y.size(), 0.0);
    Column bad_code = x[1];
    bad_code[4] = 3;
    const std::vector<Case> cases = {
        {__LINE__, x, levels, {0.3, -0.1}, Method::Constant},                  // rho below 0
        {__LINE__, x, levels, {0.3, 1.5}, Method::Constant},                   // rho above 1
        {__LINE__, x, levels, {0.3, std::nan("")}, Method::Constant},          // rho NaN
        {__LINE__, {X, one_level}, {0, 1}, {0.3, 0.5}, Method::Constant},      // a factor of one level
        {__LINE__, {X, bad_code}, levels, {0.3, 0.5}, Method::Constant},       // a code beyond the levels
        {__LINE__, x, {0, 3, 0}, {0.3, 0.5}, Method::Constant},                // kinds that do not fit
        {__LINE__, {x[1]}, {3}, {0.5}, Method::Linear},                        // no number for the line
        {__LINE__, x, levels, {0.0, 0.5}, Method::Linear},                     // h of the number not positive
    };
    for (const Case& c : cases) {
        EXPECT_THROW(InSampleFit(c.method, Y, c.x, c.bandwidths, c.levels), InputError) << "line " << c.line;
    }
    // The search needs a numeric column for its grid.
    EXPECT_THROW(ChooseBandwidths(Y, {x[1]}, SearchOptions{}, {}, {}, {3}), InputError);
}

// The search with a factor: its pinned result, rho held at HeldRho on the grid, every
// rho within [0, 1], and the CV score at most the peer's (bandwidth_cases.hpp).
TEST(Factors, SearchOnMixedData) {
    for (const BandwidthCase& c : FactorBandwidthCases()) {
        SCOPED_TRACE(c.name);
        const CaseData data = LoadCase(c);
        SearchOptions options;
        options.method = c.method;
        options.per_column = c.per_column;
        const SearchResult r = ChooseBandwidths(data.y, data.x, options, {}, {}, data.levels);
        ASSERT_GE(r.chosen, 0);
        std::printf("%-16s result", c.name);
        for (double b : r.bandwidths) std::printf(" %s", Digits6(b).c_str());
        std::printf(": CV %.10g (bound %.10g), %d calls, %d unscored\n", r.score.value, c.bound, r.calls,
                    r.unscored);
        ASSERT_EQ(r.bandwidths.size(), c.result.size());
        for (std::size_t k = 0; k < c.result.size(); ++k) EXPECT_EQ(Digits6(r.bandwidths[k]), c.result[k]) << k;
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.unscored, c.unscored);
        EXPECT_LE(r.score.value, c.bound);
        EXPECT_EQ(CvScore(c.method, data.y, data.x, r.bandwidths, {}, data.levels).value, r.score.value);
        for (const Candidate& candidate : r.trace) {
            for (std::size_t k = 0; k < data.levels.size(); ++k) {
                if (data.levels[k] == 0) continue;
                if (candidate.stage == Stage::Grid || candidate.stage == Stage::Refine) {
                    EXPECT_EQ(candidate.bandwidths[k], HeldRho);
                }
                EXPECT_TRUE(candidate.bandwidths[k] >= 0 && candidate.bandwidths[k] <= 1);
            }
        }
    }
}

}  // namespace
}  // namespace gavrel::method
