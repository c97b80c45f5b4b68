// The fits of either method through loo_score.hpp: the prediction at the training rows is
// the in-sample fit bit for bit, the CV score is that of the leave-one-out fit, and
// shapes that do not match are InputError, never an index beyond a table.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "loo_score.hpp"

namespace gavrel::method {
namespace {

const Column Y = {1.5, 2.0, 0.5, 3.0, 2.5, 4.0, 3.5};
const std::vector<Column> X = {{0.1, 0.4, 0.35, 0.8, 1.1, 1.3, 1.9}, {5, 3, 8, 1, 4, 7, 2}};
const std::vector<double> H = {0.4, 3.0};

TEST(LooScore, FitsAgreeForBothMethods) {
    for (const Method method : {Method::Constant, Method::Linear}) {
        const Column fit = InSampleFit(method, Y, X, H);
        const Column at_rows = PredictionAt(method, Y, X, H, X);
        ASSERT_EQ(fit.size(), Y.size());
        for (std::size_t r = 0; r < fit.size(); ++r) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(at_rows[r]), std::bit_cast<std::uint64_t>(fit[r])) << "row " << r;
        }
        const Column loo = LeaveOneOutFit(method, Y, X, H);
        const Score score = CvScore(method, Y, X, H);
        ASSERT_TRUE(score.scored);
        EXPECT_EQ(score.value, ScoreOf(Y, loo).value);
        EXPECT_NE(loo, fit);  // the leave-one-out fit, not the in-sample one
    }
}

TEST(LooScore, ShapesThatDoNotMatch) {
    for (const Method method : {Method::Constant, Method::Linear}) {
        EXPECT_THROW(LeaveOneOutFit(method, Y, X, {0.4}), InputError);
        EXPECT_THROW(InSampleFit(method, {1, 2}, X, H), InputError);
        EXPECT_THROW(PredictionAt(method, Y, X, H, {{1.0}}), InputError);
        EXPECT_THROW(PredictionAt(method, Y, X, H, {{1.0}, {1.0, 2.0}}), InputError);
        EXPECT_THROW(CvScore(method, Y, {}, {}), InputError);
        LeaveOneOutScorer scorer(method, Y, X);
        EXPECT_THROW(scorer({0.4, 3.0, 1.0}), InputError);
        EXPECT_THROW(LeaveOneOutScorer(method, {1.0}, {{1.0}}), InputError);
    }
}

// Ranges of rows fitted apart and put together are the whole fit, bit for bit, for any cut.
TEST(LooScore, RowRangesMakeTheWholeFit) {
    for (const Method method : {Method::Constant, Method::Linear}) {
        const Column whole = LeaveOneOutFit(method, Y, X, H);
        for (const std::int32_t cut : {0, 1, 3, 7}) {
            Column joined = LeaveOneOutFitRows(method, Y, X, H, 0, cut);
            const Column rest = LeaveOneOutFitRows(method, Y, X, H, cut, 7);
            joined.insert(joined.end(), rest.begin(), rest.end());
            ASSERT_EQ(joined.size(), whole.size());
            for (std::size_t r = 0; r < whole.size(); ++r) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(joined[r]), std::bit_cast<std::uint64_t>(whole[r]))
                    << "cut " << cut << ", row " << r;
            }
        }
        for (const auto& [first, last] : {std::pair{-1, 2}, {3, 2}, {0, 8}}) {
            EXPECT_THROW(LeaveOneOutFitRows(method, Y, X, H, first, last), InputError) << first << ", " << last;
        }
        EXPECT_THROW(LeaveOneOutFitRows(method, Y, X, {0.4}, 0, 7), InputError);
    }
}

// A response too large for its squared errors: unscored, and said to be so.
TEST(LooScore, ExtremeResponsesAreRecorded) {
    LeaveOneOutScorer scorer(Method::Constant, {1e200, -1e200, 1e200, -1e200}, {{1, 2, 3, 4}});
    EXPECT_FALSE(scorer.extreme_responses());
    const Score s = scorer({1.0});
    EXPECT_FALSE(s.scored);
    EXPECT_TRUE(s.extreme_responses);
    EXPECT_TRUE(scorer.extreme_responses());
}

}  // namespace
}  // namespace gavrel::method
