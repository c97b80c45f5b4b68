// The bandwidth search: its results on the bundled data sets for both methods, scored
// with the one leave-one-out scorer on the core (the bits of the module's Gavrel_Cross),
// and its rules on scores made up to show them: unscored candidates, an end of the grid,
// the budget, the local-linear method's widening, the trace and the progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "band.hpp"
#include "bandwidth.hpp"
#include "bandwidth_cases.hpp"
#include "bandwidth_search.hpp"
#include "bits.hpp"
#include "case_data.hpp"
#include "csv_table.hpp"
#include "errors.hpp"
#include "local_linear.hpp"
#include "log_exp.hpp"
#include "loo_score.hpp"
#include "slope.hpp"
#include "test_workers.hpp"

namespace gavrel::method {
namespace {

using namespace gavrel::demo;

SearchOptions OptionsOf(const BandwidthCase& c) {
    SearchOptions o;
    o.per_column = c.per_column;
    o.method = c.method;
    o.starts = c.starts;
    return o;
}

// The trace's parts in the order the search scores them: the grid, the refinement, the
// first start's sweeps, the corners, the further starts' sweeps.
int PartOf(Stage stage, bool after_corners) {
    switch (stage) {
        case Stage::Grid: return 0;
        case Stage::Refine: return 1;
        case Stage::Column: return after_corners ? 4 : 2;
        case Stage::Corner: return 3;
    }
    return -1;
}

TEST(BandwidthSearch, BundledData) {
    for (const BandwidthCase& c : BandwidthCases()) {
        SCOPED_TRACE(c.name);
        const CaseData data = LoadCase(c);
        const int d = static_cast<int>(data.x.size());
        const std::vector<double> spreads = ColumnSpreads(data.x, data.names);
        const SearchResult r = ChooseBandwidths(data.y, data.x, OptionsOf(c));
        std::printf("%-16s grid %s refined %s result", c.name, Digits6(r.factors[r.grid_best] * spreads[0]).c_str(),
                    Digits6(r.refined_factor * spreads[0]).c_str());
        for (int k = 0; k < d; ++k) std::printf(" %s (%.4g s)", Digits6(r.bandwidths[k]).c_str(), r.bandwidths[k] / spreads[k]);
        std::printf(": CV %.10g (bound %.10g), %d calls of %d, %d unscored, %d sweeps\n", r.score.value, c.bound,
                    r.calls, r.budget, r.unscored, r.sweeps);

        ASSERT_GE(r.grid_best, 0);
        EXPECT_EQ(Digits6(r.factors[r.grid_best] * spreads[0]), c.grid_bandwidth);
        EXPECT_EQ(Digits6(r.refined_factor * spreads[0]), c.refined_bandwidth);
        ASSERT_EQ(r.bandwidths.size(), c.result.size());
        for (int k = 0; k < d; ++k) EXPECT_EQ(Digits6(r.bandwidths[k]), c.result[k]) << "column " << k;
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.unscored, c.unscored);
        std::vector<std::string> linear_in;
        for (int k = 0; k < d; ++k) {
            if (c.method == Method::Linear && LinearInColumn(r.bandwidths[k], spreads[k])) {
                linear_in.push_back(c.predictors[k]);
            }
        }
        EXPECT_EQ(linear_in, std::vector<std::string>(c.linear_in.begin(), c.linear_in.end()));

        // Each step keeps the best so far, and the scores are those of the bandwidths returned.
        ASSERT_TRUE(r.refined_score.scored && r.score.scored);
        EXPECT_LE(r.refined_score.value, r.grid_scores[r.grid_best].value);
        EXPECT_LE(r.score.value, r.refined_score.value);
        EXPECT_LE(r.score.value, c.bound);
        EXPECT_EQ(CvScore(c.method, data.y, data.x, r.bandwidths).value, r.score.value);
        EXPECT_EQ(CvScore(c.method, data.y, data.x, ColumnBandwidths(r.refined_factor, spreads)).value,
                  r.refined_score.value);

        // The trace: every candidate in order, the grid's first, the chosen one the result.
        ASSERT_EQ(static_cast<int>(r.trace.size()), r.calls);
        EXPECT_LE(r.calls, r.budget);
        int unscored = 0, corners = 0, last_part = 0;
        for (std::size_t k = 0; k < r.trace.size(); ++k) {
            const Candidate& candidate = r.trace[k];
            unscored += !candidate.score.scored;
            const int part = PartOf(candidate.stage, corners > 0);
            corners += candidate.stage == Stage::Corner;
            if (k < r.factors.size()) {
                EXPECT_EQ(candidate.stage, Stage::Grid) << "candidate " << k;
                EXPECT_EQ(candidate.bandwidths, ColumnBandwidths(r.factors[k], spreads)) << "candidate " << k;
                EXPECT_EQ(candidate.score.value, r.grid_scores[k].value) << "candidate " << k;
            } else {
                EXPECT_GE(part, last_part) << "candidate " << k;
                EXPECT_NE(candidate.stage, Stage::Grid) << "candidate " << k;
            }
            last_part = part;
        }
        EXPECT_EQ(unscored, r.unscored);
        EXPECT_EQ(corners, r.corners);
        const bool corners_due = c.method == Method::Linear && c.per_column && d > 1 && c.starts > 1;
        EXPECT_EQ(r.corners, corners_due ? MostCorners(d) : 0);
        EXPECT_EQ(r.budget, SearchBudget(r.factors, d, c.per_column, c.method, c.starts));
        EXPECT_EQ(r.trace.back().stage, c.per_column && d > 1 ? Stage::Column : Stage::Refine);
        ASSERT_GE(r.chosen, 0);
        EXPECT_EQ(r.trace[r.chosen].bandwidths, r.bandwidths);
        EXPECT_TRUE(r.trace[r.chosen].score.scored);
        EXPECT_EQ(r.trace[r.chosen].score.value, r.score.value);
    }
}

// From several starts the local-linear search first makes the search from one start, so
// that one's trace begins the other's and its score is never lower.
TEST(BandwidthSearch, SeveralStartsBeginWithTheOneStart) {
    for (const BandwidthCase& c : BandwidthCases()) {
        if (c.method != Method::Linear || !c.per_column || c.predictors.size() < 2 || c.starts < 2) continue;
        SCOPED_TRACE(c.name);
        const CaseData data = LoadCase(c);
        SearchOptions one_start = OptionsOf(c);
        one_start.starts = 1;
        const SearchResult one = ChooseBandwidths(data.y, data.x, one_start);
        const SearchResult several = ChooseBandwidths(data.y, data.x, OptionsOf(c));
        std::printf("%-16s one start: CV %.10g, %d calls of %d; %d starts: CV %.10g, %d calls of %d (%d corners), "
                    "start %d kept\n",
                    c.name, one.score.value, one.calls, one.budget, several.starts, several.score.value, several.calls,
                    several.budget, several.corners, several.start);
        ASSERT_LE(one.trace.size(), several.trace.size());
        for (std::size_t k = 0; k < one.trace.size(); ++k) {
            EXPECT_EQ(several.trace[k].bandwidths, one.trace[k].bandwidths) << "candidate " << k;
            EXPECT_EQ(several.trace[k].score.value, one.trace[k].score.value) << "candidate " << k;
        }
        EXPECT_EQ(several.trace[one.calls].stage, Stage::Corner);
        EXPECT_LE(several.score.value, one.score.value);
        EXPECT_EQ(several.starts, c.starts);
        EXPECT_EQ(one.starts, 1);
        EXPECT_EQ(one.corners, 0);
        EXPECT_EQ(one.budget, SingleStartBudget(one.factors, static_cast<int>(data.x.size()), true));
    }
}

// Made-up scores with two basins in each of columns 0 and 1: a least value near 0.5 and
// a lower limit towards the widest bandwidth, a ridge between; the other columns have
// their least at 0.3. From one start the search stays near 0.5; the corners find the
// wide basin: every subset for 3 columns, in the order of the subsets' bits; for 5 the
// greedy order (5 corners with one column linear, then 4 adding a second, then 3 that
// add nothing).
TEST(BandwidthSearch, CornersReachTheWideBasins) {
    const auto score = [](const std::vector<double>& h) {
        double sum = 1;
        for (std::size_t c = 0; c < h.size(); ++c) {
            const double u = std::log(h[c]);
            sum += c < 2 ? std::fmin(0.3 + std::pow(u - std::log(0.5), 2), 0.05 + 20 / h[c])
                         : std::pow(u - std::log(0.3), 2);
        }
        return Score{true, sum};
    };
    for (const int d : {3, 5}) {
        SCOPED_TRACE(d);
        const std::vector<double> spreads(d, 1.0), grid = GeometricGrid(0.05, 1.0, 30);
        const double widest = RoundedExp(RoundedLog(LinearWidest));
        const SearchResult one = SearchBandwidths(spreads, grid, true, Method::Linear, score, {}, 1);
        const SearchResult several = SearchBandwidths(spreads, grid, true, Method::Linear, score);
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(one.bandwidths[c], 0.5, 0.5e-2) << "column " << c;
            EXPECT_EQ(several.bandwidths[c], widest) << "column " << c;
        }
        for (int c = 2; c < d; ++c) EXPECT_NEAR(several.bandwidths[c], 0.3, 0.3e-2) << "column " << c;
        EXPECT_LT(several.score.value, one.score.value - 0.3);
        EXPECT_GT(several.start, 0);
        EXPECT_EQ(several.budget, SingleStartBudget(grid, d, true) + MostCorners(d) + 2 * CallsPerColumn * d);
        EXPECT_LE(several.calls, several.budget);
        ASSERT_GE(several.chosen, 0);
        EXPECT_EQ(several.trace[several.chosen].bandwidths, several.bandwidths);

        // The corners: each at the common factor's bandwidths but for its linear columns.
        std::vector<std::vector<bool>> linear;
        for (const Candidate& candidate : several.trace) {
            if (candidate.stage != Stage::Corner) continue;
            std::vector<bool> at_widest;
            for (int c = 0; c < d; ++c) {
                at_widest.push_back(candidate.bandwidths[c] == widest);
                if (!at_widest.back()) {
                    EXPECT_EQ(candidate.bandwidths[c], several.refined_factor);
                }
            }
            linear.push_back(at_widest);
        }
        ASSERT_EQ(static_cast<int>(linear.size()), several.corners);
        std::vector<std::vector<bool>> want;
        if (d == 3) {
            for (int k = 1; k < 8; ++k) want.push_back({(k & 1) != 0, (k & 2) != 0, (k & 4) != 0});
        } else {
            for (int c = 0; c < 5; ++c) want.push_back({c == 0, c == 1, c == 2, c == 3, c == 4});
            for (int c = 1; c < 5; ++c) want.push_back({true, c == 1, c == 2, c == 3, c == 4});
            for (int c = 2; c < 5; ++c) want.push_back({true, true, c == 2, c == 3, c == 4});
        }
        EXPECT_EQ(linear, want);
    }
}

// The grid alone, as GavrelCvGrid shows it: the search's first candidates.
TEST(BandwidthSearch, CvGridIsTheSearchsGrid) {
    const BandwidthCase& c = BandwidthCases()[2];  // quakes, three predictors
    ASSERT_EQ(std::string(c.name), "quakes");
    const CaseData data = LoadCase(c);
    const SearchResult r = ChooseBandwidths(data.y, data.x, OptionsOf(c));
    const CvGridResult grid = CvGrid(data.y, data.x, OptionsOf(c));
    ASSERT_EQ(grid.scores.size(), r.factors.size());
    ASSERT_EQ(grid.bandwidths.size(), r.factors.size());
    for (std::size_t k = 0; k < r.factors.size(); ++k) {
        EXPECT_EQ(grid.bandwidths[k], r.trace[k].bandwidths) << "grid point " << k;
        EXPECT_TRUE(grid.scores[k].scored) << "grid point " << k;
        EXPECT_EQ(grid.scores[k].value, r.grid_scores[k].value) << "grid point " << k;
    }
    EXPECT_EQ(Digits6(grid.bandwidths[r.grid_best][0]), c.grid_bandwidth);
}

// The stopping rule is relative: a response scaled by a power of 2 scales every score
// exactly, and the search makes the same calls to the same bandwidths (on the cases
// with sweeps over two columns).
TEST(BandwidthSearch, ScaledResponsesGiveTheSameSearch) {
    for (const BandwidthCase& c : BandwidthCases()) {
        if (!c.per_column || c.predictors.size() != 2) continue;
        SCOPED_TRACE(c.name);
        const CaseData data = LoadCase(c);
        const SearchResult r = ChooseBandwidths(data.y, data.x, OptionsOf(c));
        for (const int power : {20, -20}) {
            Column y = data.y;
            for (double& v : y) v = std::ldexp(v, power);
            const SearchResult scaled = ChooseBandwidths(y, data.x, OptionsOf(c));
            EXPECT_EQ(scaled.calls, r.calls) << "2^" << power;
            EXPECT_EQ(scaled.sweeps, r.sweeps) << "2^" << power;
            EXPECT_EQ(scaled.bandwidths, r.bandwidths) << "2^" << power;
            EXPECT_EQ(scaled.score.value, std::ldexp(r.score.value, 2 * power)) << "2^" << power;
        }
    }
}

// Predictors at any scale. Each column times its own power of two gives the core the same
// tables: at bandwidths that power times as large the fits, bands and scores are the
// same bits (the slopes divided by that power), and so are the search's common stages;
// its sweeps move in log h, whose rounding differs, so they end within their tolerance.
// Times 1e160, beyond the squares' range, the search runs as at 1, its bandwidths 1e160
// times as large.
void ExpectSameBits(const Column& got, const Column& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Bits(got[i]), Bits(want[i])) << what << ", row " << i;
}

TEST(BandwidthSearch, PredictorsAtAnyScale) {
    for (const BandwidthCase& c : BandwidthCases()) {
        const std::string name = c.name;
        if (name != "mcycle" && name != "mcycle_linear" && name != "trend" && name != "trend_linear") continue;
        SCOPED_TRACE(c.name);
        const CaseData data = LoadCase(c);
        const std::size_t d = data.x.size();
        const SearchResult r = ChooseBandwidths(data.y, data.x, OptionsOf(c));
        ASSERT_TRUE(r.score.scored);
        const BandOptions band{0.9, 50, 7};
        const Band band_at_1 = BandAtRows(c.method, data.y, data.x, r.bandwidths, band);
        const std::vector<Column> slopes_at_1 = SlopesInSample(c.method, data.y, data.x, r.bandwidths);

        const int powers[] = {531, -300};  // about 1e160 and 5e-91
        std::vector<Column> x = data.x;
        for (std::size_t k = 0; k < d; ++k)
            for (double& v : x[k]) v = std::ldexp(v, powers[k]);
        const SearchResult scaled = ChooseBandwidths(data.y, x, OptionsOf(c));
        ASSERT_EQ(scaled.grid_scores.size(), r.grid_scores.size());
        for (std::size_t k = 0; k < r.grid_scores.size(); ++k)
            EXPECT_EQ(Bits(scaled.grid_scores[k].value), Bits(r.grid_scores[k].value)) << "grid point " << k;
        EXPECT_EQ(scaled.refined_factor, r.refined_factor);
        EXPECT_NEAR(scaled.score.value / r.score.value, 1, 1e-6);
        ASSERT_EQ(scaled.bandwidths.size(), d);
        std::vector<double> h(d);
        for (std::size_t k = 0; k < d; ++k) {
            h[k] = std::ldexp(r.bandwidths[k], powers[k]);
            EXPECT_NEAR(scaled.bandwidths[k] / h[k], 1, SweepTolerance) << "column " << k;
        }
        ExpectSameBits(LeaveOneOutFit(c.method, data.y, x, h), LeaveOneOutFit(c.method, data.y, data.x, r.bandwidths),
                       "leave-one-out fit");
        EXPECT_EQ(Bits(CvScore(c.method, data.y, x, h).value), Bits(r.score.value));
        const Band band_scaled = BandAtRows(c.method, data.y, x, h, band);
        ExpectSameBits(band_scaled.lower, band_at_1.lower, "band's lower bound");
        ExpectSameBits(band_scaled.upper, band_at_1.upper, "band's upper bound");
        const std::vector<Column> slopes = SlopesInSample(c.method, data.y, x, h);
        for (std::size_t k = 0; k < d; ++k) {
            Column back = slopes[k];
            for (double& v : back) v = std::ldexp(v, powers[k]);
            ExpectSameBits(back, slopes_at_1[k], "slopes");
        }

        std::vector<Column> huge = data.x;
        for (Column& column : huge)
            for (double& v : column) v *= 1e160;
        const SearchResult at_1e160 = ChooseBandwidths(data.y, huge, OptionsOf(c));
        ASSERT_TRUE(at_1e160.score.scored);
        EXPECT_NEAR(at_1e160.score.value / r.score.value, 1, 1e-6);
        for (std::size_t k = 0; k < d; ++k)
            EXPECT_NEAR(at_1e160.bandwidths[k] / (r.bandwidths[k] * 1e160), 1, SweepTolerance) << "column " << k;
        const Column fit = InSampleFit(c.method, data.y, huge, at_1e160.bandwidths);
        const Column fit_at_1 = InSampleFit(c.method, data.y, data.x, r.bandwidths);
        double largest = 0;
        for (double v : data.y) largest = std::fmax(largest, std::fabs(v));
        for (std::size_t i = 0; i < fit.size(); ++i) EXPECT_NEAR(fit[i], fit_at_1[i], 1e-9 * largest) << "row " << i;
    }
}

// Bad input for the whole search: InputError, the search not begun.
TEST(BandwidthSearch, ChooseBandwidthsRefusesBadInput) {
    const Column y = {1, 2, 4, 3};
    const std::vector<Column> x = {{1, 2, 3, 4}};
    const auto with = [](auto change) {
        SearchOptions o;
        change(o);
        return o;
    };
    struct Row {
        int line;
        Column y;
        std::vector<Column> x;
        SearchOptions options;
        std::string message;  // a part of it
    };
    const Row rows[] = {
        {__LINE__, {1, 2}, {{1, 2}}, {}, "at least 3 rows"},
        {__LINE__, y, {{1, 2, 3, 4}, {5, 5, 5, 5}}, {}, "predictor column 2 is constant"},
        {__LINE__, y, {{1, 2, 3}}, {}, "different row counts"},
        {__LINE__, y, {}, {}, "at least one predictor column"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.lower = -1; }), "positive numbers"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.upper = NAN; }), "positive numbers"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.lower = 2, o.upper = 2; }), "below the upper"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.grid_size = 1; }), "at least 2 points"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.starts = 0; }), "at least 1 start"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.lower = 1e-200, o.upper = 1e200; }), "too far apart"},
        {__LINE__, y, x, with([](SearchOptions& o) { o.lower = 1e308; }), "too far apart"},
        {__LINE__, y, std::vector<Column>(MaxLinearPredictors + 1, Column{1, 2, 3, 5}),
         with([](SearchOptions& o) { o.method = Method::Linear; }), "takes 1 to 10 predictor columns, not 11"},
    };
    for (const Row& row : rows) {
        try {
            ChooseBandwidths(row.y, row.x, row.options);
            ADD_FAILURE() << "row at line " << row.line << ": no error";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << "row at line " << row.line << ": " << e.what();
        }
    }
}

// Made-up scores of log h: a bowl with its least value 1 at u = `centre`, unscored where
// u_0 is below `unscored_below` or above `unscored_above`; counts its calls.
struct Bowl {
    std::vector<double> centre;
    double unscored_below = -1e300;
    double coupling = 0;  // a valley along u_0 = u_1 + log 4 when large
    double unscored_above = 1e300;
    int calls = 0;

    Score operator()(const std::vector<double>& h) {
        ++calls;
        if (std::log(h[0]) < unscored_below || std::log(h[0]) > unscored_above) return {};
        double sum = 1;
        for (std::size_t c = 0; c < h.size(); ++c) sum += std::pow(std::log(h[c]) - centre[c], 2);
        if (h.size() > 1) sum += coupling * std::pow(std::log(h[0]) - std::log(h[1]) - std::log(4.0), 2);
        return {true, sum};
    }
};

TEST(BandwidthSearch, FindsTheLeastOfABowl) {
    Bowl bowl{{std::log(0.7), std::log(30.0)}};
    const SearchResult r =
        SearchBandwidths({1.0, 10.0}, GeometricGrid(0.05, 5.0, 30), true, Method::Constant, [&](const auto& h) { return bowl(h); });
    EXPECT_EQ(r.calls, bowl.calls);
    EXPECT_NEAR(std::log(r.refined_factor), (std::log(0.7) + std::log(3.0)) / 2, 1e-4);  // least of the common line
    EXPECT_NEAR(r.bandwidths[0], 0.7, 0.7 * 1e-3);
    EXPECT_NEAR(r.bandwidths[1], 30.0, 30.0 * 1e-3);
    EXPECT_LE(r.calls, 2 * CallsPerColumn);
}

TEST(BandwidthSearch, UnscoredCandidatesAreCountedAndPassedOver) {
    // The least lies among the unscored factors: the search takes the least scored one.
    Bowl bowl{{std::log(0.1)}, std::log(0.3)};
    const SearchResult r =
        SearchBandwidths({1.0}, GeometricGrid(0.05, 1.0, 30), true, Method::Constant, [&](const auto& h) { return bowl(h); });
    ASSERT_GE(r.grid_best, 0);
    int unscored_on_grid = 0;
    for (const Score& s : r.grid_scores) unscored_on_grid += !s.scored;
    EXPECT_GT(unscored_on_grid, 0);
    EXPECT_GE(r.unscored, unscored_on_grid);
    EXPECT_TRUE(r.score.scored);
    EXPECT_GE(std::log(r.bandwidths[0]), std::log(0.3));
    EXPECT_NEAR(std::log(r.bandwidths[0]), std::log(0.3), 1e-3);

    // None scored: the grid alone, and nothing chosen.
    Bowl nothing{{0.0}, 1e300};
    const SearchResult none =
        SearchBandwidths({1.0, 2.0}, GeometricGrid(0.05, 1.0, 12), true, Method::Constant, [&](const auto& h) { return nothing(h); });
    EXPECT_EQ(none.grid_best, -1);
    EXPECT_EQ(none.calls, 12);
    EXPECT_EQ(none.unscored, 12);
    EXPECT_TRUE(none.bandwidths.empty());
    EXPECT_EQ(none.trace.size(), 12u);
    EXPECT_EQ(none.chosen, -1);
}

TEST(BandwidthSearch, AnEndOfTheGridIsRefinedTowardsItsNeighbour) {
    const std::vector<double> grid = GeometricGrid(0.05, 1.0, 30);
    const double none = 1e300;
    struct Row {
        int line;
        double centre;
        double unscored_below, unscored_above;  // in log h
        int grid_best;
        double refined;  // the least, or the end itself when the least lies beyond it
    };
    const Row rows[] = {
        {__LINE__, 0.0505, -none, none, 0, 0.0505},
        {__LINE__, 0.01, -none, none, 0, 0.05},
        {__LINE__, 0.99, -none, none, 29, 0.99},
        {__LINE__, 10, -none, none, 29, 1.0},
        // The end alone is scored, its bracket not: the end itself.
        {__LINE__, 0.01, -none, std::log(0.05) + 1e-9, 0, 0.05},
        {__LINE__, 10, -1e-9, none, 29, 1.0},
    };
    for (const Row& row : rows) {
        Bowl bowl{{std::log(row.centre)}, row.unscored_below, 0, row.unscored_above};
        const SearchResult r = SearchBandwidths({1.0}, grid, true, Method::Constant, [&](const auto& h) { return bowl(h); });
        EXPECT_EQ(r.grid_best, row.grid_best) << "row at line " << row.line;
        EXPECT_NEAR(std::log(r.refined_factor), std::log(row.refined), RefineTolerance) << "row at line " << row.line;
        EXPECT_GT(r.calls, 30) << "row at line " << row.line;
        EXPECT_LE(r.calls, r.budget) << "row at line " << row.line;
        EXPECT_TRUE(r.refined_score.scored) << "row at line " << row.line;
        if (r.chosen < 0) {
            ADD_FAILURE() << "row at line " << row.line << ": no candidate chosen";
            continue;
        }
        EXPECT_TRUE(r.trace[r.chosen].score.scored) << "row at line " << row.line;
        EXPECT_EQ(r.trace[r.chosen].bandwidths, r.bandwidths) << "row at line " << row.line;
    }
}

TEST(BandwidthSearch, SweepsStopAtTheBudget) {
    // A narrow valley along u_0 = u_1 + log 4, which coordinate sweeps descend slowly.
    Bowl valley{{std::log(5.0), std::log(0.2)}, -1e300, 1e4};
    const SearchResult r =
        SearchBandwidths({1.0, 1.0}, GeometricGrid(0.05, 1.0, 30), true, Method::Constant, [&](const auto& h) { return valley(h); });
    EXPECT_EQ(r.calls, 2 * CallsPerColumn);
    EXPECT_EQ(r.budget, 2 * CallsPerColumn);
    EXPECT_LT(r.score.value, r.refined_score.value);

    // A larger grid leaves less for the sweeps; one beyond the budget leaves none.
    Bowl again = valley;
    again.calls = 0;
    const SearchResult big =
        SearchBandwidths({1.0, 1.0}, GeometricGrid(0.05, 1.0, 300), true, Method::Constant, [&](const auto& h) { return again(h); });
    EXPECT_EQ(big.sweeps, 0);
    EXPECT_EQ(big.score.value, big.refined_score.value);
    EXPECT_GT(big.calls, 2 * CallsPerColumn);
    EXPECT_LE(big.calls, big.budget);
}

// The progress: after each candidate, with the calls so far, the budget and the best so
// far; a true return cancels the search at once, in any of its stages.
TEST(BandwidthSearch, ProgressAfterEachCandidate) {
    const std::vector<double> spreads = {1.0, 10.0}, grid = GeometricGrid(0.05, 5.0, 30);
    Bowl bowl{{std::log(0.7), std::log(30.0)}};
    std::vector<Progress> seen;
    const SearchResult r = SearchBandwidths(
        spreads, grid, true, Method::Constant, [&](const auto& h) { return bowl(h); },
        [&](const Progress& p) {
            seen.push_back(p);
            return false;
        });
    ASSERT_EQ(seen.size(), r.trace.size());
    Score best;
    std::vector<double> best_bandwidths;
    for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].calls, static_cast<int>(k) + 1) << "candidate " << k;
        EXPECT_EQ(seen[k].budget, r.budget) << "candidate " << k;
        EXPECT_EQ(seen[k].stage, r.trace[k].stage) << "candidate " << k;
        if (Better(r.trace[k].score, best)) {
            best = r.trace[k].score;
            best_bandwidths = r.trace[k].bandwidths;
        }
        EXPECT_EQ(seen[k].best.value, best.value) << "candidate " << k;
        EXPECT_EQ(seen[k].best_bandwidths, best_bandwidths) << "candidate " << k;
    }
    EXPECT_EQ(best_bandwidths, r.bandwidths);
    EXPECT_EQ(best.value, r.score.value);

    for (const Stage stage : {Stage::Grid, Stage::Refine, Stage::Column}) {
        int cancel_at = 0;  // the calls at the stage's first candidate
        while (r.trace[cancel_at].stage != stage) ++cancel_at;
        cancel_at = cancel_at + 1;
        int scored = 0, reported = 0;
        EXPECT_THROW(SearchBandwidths(
                         spreads, grid, true, Method::Constant,
                         [&](const auto& h) {
                             ++scored;
                             return bowl(h);
                         },
                         [&](const Progress& p) {
                             ++reported;
                             return p.calls == cancel_at;
                         }),
                     Cancelled);
        EXPECT_EQ(scored, cancel_at) << "stage " << static_cast<int>(stage);
        EXPECT_EQ(reported, cancel_at) << "stage " << static_cast<int>(stage);
    }

    // Through ChooseBandwidths on a bundled case.
    const CaseData data = LoadCase(BandwidthCases()[0]);
    int reported = 0;
    EXPECT_THROW(ChooseBandwidths(data.y, data.x, {}, [&](const Progress& p) { return ++reported, p.calls == 5; }),
                 Cancelled);
    EXPECT_EQ(reported, 5);
}

// The local-linear method's first sweep widens upward by factors of 10 up to 1e4 spreads
// while the score falls, and no candidate goes beyond; the constant method's stops at its
// scan's extensions.
TEST(BandwidthSearch, LinearMethodWidensUpward) {
    // Column 0 (spread 2) falls towards a limit as its bandwidth grows, or has its least
    // value at 500 spreads; column 1 (spread 1) has its least at 0.3.
    struct Row {
        int line;
        Method method;
        double least0;   // in log h_0; 0: none, the score falls all the way
        double want0;    // the result for column 0
        double tolerance;  // in log h_0
    };
    const double s0 = 2;
    const Row rows[] = {
        {__LINE__, Method::Linear, 0, LinearWidest * s0, 1e-12},
        {__LINE__, Method::Linear, std::log(500 * s0), 500 * s0, SweepTolerance},
        {__LINE__, Method::Constant, 0, 0, 0},
    };
    for (const Row& row : rows) {
        int calls = 0;
        std::vector<std::vector<double>> tried;
        const auto score = [&](const std::vector<double>& h) {
            ++calls;
            tried.push_back(h);
            const double u0 = std::log(h[0]);
            const double along0 = row.least0 == 0 ? std::exp(-u0) : std::pow(u0 - row.least0, 2);
            return Score{true, 1 + along0 + std::pow(std::log(h[1]) - std::log(0.3), 2)};
        };
        const SearchResult r = SearchBandwidths({s0, 1.0}, GeometricGrid(0.05, 1.0, 30), true, row.method, score);
        EXPECT_EQ(r.calls, calls) << "row at line " << row.line;
        EXPECT_NEAR(r.bandwidths[1], 0.3, 0.3 * 1e-3) << "row at line " << row.line;
        for (const auto& h : tried) {
            EXPECT_LE(h[0], LinearWidest * s0 * (1 + 1e-12)) << "row at line " << row.line;
        }
        if (row.method == Method::Linear) {
            EXPECT_NEAR(std::log(r.bandwidths[0]), std::log(row.want0), row.tolerance) << "row at line " << row.line;
            EXPECT_TRUE(LinearInColumn(r.bandwidths[0], s0)) << "row at line " << row.line;
        } else {
            // Later sweeps climb a factor 1.3 at a time, until the budget is spent.
            EXPECT_LT(r.bandwidths[0], 0.1 * LinearWidest * s0) << "row at line " << row.line;
            EXPECT_EQ(r.calls, 2 * CallsPerColumn) << "row at line " << row.line;
        }
    }
}

TEST(BandwidthSearch, ScoresAndTheirFailures) {
    const double nan = std::nan(""), inf = INFINITY;
    struct Row {
        int line;
        Column y, fit;
        bool scored;
        double value;
        bool extreme_responses;
    };
    const Row rows[] = {
        {__LINE__, {1, 2}, {0, 4}, true, 2.5, false},
        {__LINE__, {1, 2}, {1, nan}, false, 0, false},
        {__LINE__, {1, 2}, {inf, 2}, false, 0, true},
        {__LINE__, {1, 2}, {nan, inf}, false, 0, false},  // the first failure decides
        {__LINE__, {1e200, -1e200}, {-1e200, 1e200}, false, 0, true},
        {__LINE__, {1e154, 0}, {0, 0}, true, 5e307, false},
    };
    for (const Row& row : rows) {
        const Score s = ScoreOf(row.y, row.fit);
        EXPECT_EQ(s.scored, row.scored) << "row at line " << row.line;
        if (row.scored) {
            EXPECT_EQ(s.value, row.value) << "row at line " << row.line;
        } else {
            EXPECT_EQ(ExtremeResponses(row.y, row.fit), row.extreme_responses) << "row at line " << row.line;
        }
    }
    EXPECT_TRUE(Better({true, 2}, {false, 1}));
    EXPECT_FALSE(Better({false, 1}, {true, 2}));
    EXPECT_FALSE(Better({false, 1}, {false, 2}));
    EXPECT_FALSE(Better({true, 2}, {true, 2}));
}

TEST(BandwidthSearch, MessageWhenNothingIsScored) {
    const std::vector<double> grid = GeometricGrid(0.05, 1.0, 30);
    // The core sees the first spread brought into [1, 2): only the factors can take the
    // kernel beyond the range of a double, never the data's units.
    const std::vector<double> tiny = GeometricGrid(1e-200, 1e-180, 30);
    struct Row {
        int line;
        bool extreme_responses;
        std::vector<double> spreads;
        const std::vector<double>& factors;
        std::string message;  // a part of it
    };
    const Row rows[] = {
        {__LINE__, true, {1}, grid, "the values of response 'y' are too extreme (up to 3e+200 in size)"},
        {__LINE__, false, {1e-200, 1e-200}, grid, "under each of the 30 tried, some row has no other row within reach"},
        {__LINE__, false, {1e200, 1}, grid, "under each of the 30 tried, some row has no other row within reach"},
        {__LINE__, false, {1e200, 1}, tiny,
         "the bandwidths tried lie so far from the spread of predictor 'a' (1e-200 to 1e-180 times it)"},
        {__LINE__, false, {1e-200}, tiny, "under each of the 30 tried"},  // 4e199: within range for d = 1
        {__LINE__, false, {1, 1, 1}, tiny, "that the kernel's values (about (0.4 / that ratio)^3)"},
        {__LINE__, false, {1, 1, 1}, grid, "try a larger --upper"},
    };
    for (const Row& row : rows) {
        const std::string m = NoScoreMessage(row.extreme_responses, Method::Constant, "y", {1, -3e200},
                                             {"a", "b", "c"}, row.spreads, row.factors);
        EXPECT_EQ(m.rfind("no bandwidth tried has a finite CV score: ", 0), 0u) << "row at line " << row.line;
        EXPECT_NE(m.find(row.message), std::string::npos) << "row at line " << row.line << ": " << m;
    }
}

// What the progress function saw of a search: each report's stage, calls, budget and best.
struct Report {
    Stage stage;
    int calls, budget;
    bool scored;
    std::uint64_t best;
    std::vector<double> best_bandwidths;
    bool operator==(const Report&) const = default;
};

// Each fit's rows split over 1, 2, 3 and 8 threads, and the grid's, the scans' and the
// corners' candidates scored several at once: the same candidates in the same order
// with the same scores, so the same result and call count, reported in the same order,
// for both methods, and with a factor (its candidates encoded for the kernel in every
// batch); the grid's scores alike. A cancel from within a batch stops the search after
// the same reports.
TEST(BandwidthSearch, TheSameSearchOnAnyNumberOfThreads) {
    std::vector<BandwidthCase> cases;
    for (const BandwidthCase& c : BandwidthCases())
        if (std::string(c.file) == "trend.csv") cases.push_back(c);
    for (const BandwidthCase& c : FactorBandwidthCases())
        if (std::string(c.name) != "groups_factor_first") cases.push_back(c);
    for (const BandwidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CaseData data = LoadCase(c);
        std::vector<Report> serial_reports;
        const auto recording = [](std::vector<Report>& reports, int cancel_at) {
            return [&reports, cancel_at](const Progress& p) {
                reports.push_back({p.stage, p.calls, p.budget, p.best.scored, Bits(p.best.value), p.best_bandwidths});
                return p.calls == cancel_at;
            };
        };
        const SearchResult serial =
            ChooseBandwidths(data.y, data.x, OptionsOf(c), recording(serial_reports, -1), {}, data.levels);
        const CvGridResult serial_grid = CvGrid(data.y, data.x, OptionsOf(c), {}, data.levels);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            std::vector<Report> reports;
            const SearchResult r = ChooseBandwidths(data.y, data.x, OptionsOf(c), recording(reports, -1),
                                                    TestWorkers(threads), data.levels);
            EXPECT_EQ(r.calls, serial.calls);
            EXPECT_EQ(r.unscored, serial.unscored);
            EXPECT_EQ(r.bandwidths, serial.bandwidths);
            EXPECT_EQ(Bits(r.score.value), Bits(serial.score.value));
            ASSERT_EQ(r.trace.size(), serial.trace.size());
            for (std::size_t k = 0; k < r.trace.size(); ++k) {
                EXPECT_EQ(r.trace[k].stage, serial.trace[k].stage) << "candidate " << k;
                EXPECT_EQ(r.trace[k].bandwidths, serial.trace[k].bandwidths) << "candidate " << k;
                EXPECT_EQ(r.trace[k].score.scored, serial.trace[k].score.scored) << "candidate " << k;
                EXPECT_EQ(Bits(r.trace[k].score.value), Bits(serial.trace[k].score.value)) << "candidate " << k;
            }
            EXPECT_TRUE(reports == serial_reports);
            // Within the grid's first batch, and at the second of the corners (the
            // linear method) or of the first scan (the constant method).
            const auto first_of = [&](Stage stage) {
                for (std::size_t k = 0; k < serial.trace.size(); ++k)
                    if (serial.trace[k].stage == stage) return static_cast<int>(k);
                return -1;
            };
            const int corners = first_of(Stage::Corner);
            const int second = (corners >= 0 ? corners : first_of(Stage::Column)) + 2;
            for (const int cancel_at : {3, second}) {
                std::vector<Report> cancelled;
                EXPECT_THROW(ChooseBandwidths(data.y, data.x, OptionsOf(c), recording(cancelled, cancel_at),
                                              TestWorkers(threads), data.levels),
                             Cancelled);
                ASSERT_EQ(cancelled.size(), static_cast<std::size_t>(cancel_at)) << "cancelled at " << cancel_at;
                EXPECT_TRUE(std::equal(cancelled.begin(), cancelled.end(), serial_reports.begin()))
                    << "cancelled at " << cancel_at;
            }
            const CvGridResult grid = CvGrid(data.y, data.x, OptionsOf(c), TestWorkers(threads), data.levels);
            ASSERT_EQ(grid.scores.size(), serial_grid.scores.size());
            for (std::size_t k = 0; k < grid.scores.size(); ++k)
                EXPECT_EQ(Bits(grid.scores[k].value), Bits(serial_grid.scores[k].value)) << "grid point " << k;
        }
    }
}

}  // namespace
}  // namespace gavrel::method
