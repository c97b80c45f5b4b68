// The bootstrap band: its generator and quantile, the band against replicates fitted one
// by one, its pinned bits, its threads, its refusals, and its coverage of the smoothed
// curve on simulated data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "band.hpp"
#include "band_cases.hpp"
#include "bandwidth_search.hpp"
#include "bits.hpp"
#include "loo_score.hpp"
#include "test_workers.hpp"

namespace gavrel::method {
namespace {

// ---- The generator and the quantile ---------------------------------------------

TEST(Band, GeneratorIsSplitMix64) {
    // The first outputs of SplitMix64 from 0, as its definition gives them.
    struct Row {
        int line;
        std::uint64_t seed, k, want;
    };
    const Row rows[] = {
        {__LINE__, 0, 0, 0xE220A8397B1DCDAFu},
        {__LINE__, 0, 1, 0x6E789E6AA1B965F4u},
        {__LINE__, 0, 2, 0x06C45D188009454Fu},
    };
    for (const Row& r : rows) EXPECT_EQ(SplitMix64At(r.seed, r.k), r.want) << "row at line " << r.line;
    // Counter-based: output k from seed s is output 0 from s + k * Golden.
    EXPECT_EQ(SplitMix64At(99, 1000), SplitMix64At(99 + 1000 * SplitMixGolden, 0));
}

TEST(Band, SignsAreBalancedAndDependOnTheSeed) {
    const std::int64_t n = 200, replicates = 500;
    std::int64_t positive = 0, same_as_other_seed = 0;
    for (std::int64_t b = 0; b < replicates; ++b) {
        for (std::int64_t i = 0; i < n; ++i) {
            const double v = RademacherSign(7, n, i, b);
            ASSERT_TRUE(v == 1.0 || v == -1.0);
            positive += v > 0;
            same_as_other_seed += v == RademacherSign(8, n, i, b);
        }
    }
    // 100,000 fair signs: 3 standard deviations are about 470.
    EXPECT_NEAR(static_cast<double>(positive), 50000.0, 500.0);
    EXPECT_NEAR(static_cast<double>(same_as_other_seed), 50000.0, 500.0);
}

TEST(Band, QuantileOfSortedValues) {
    std::vector<double> ranks(999);
    for (int i = 0; i < 999; ++i) ranks[i] = i + 1.0;  // the value of rank r is r
    const std::vector<double> four = {1.0, 2.0, 4.0, 8.0};
    struct Row {
        int line;
        const std::vector<double>* values;
        double p, want;
    };
    const Row rows[] = {
        {__LINE__, &ranks, 0.025, 25.0},  {__LINE__, &ranks, 0.975, 975.0},
        {__LINE__, &ranks, 0.5, 500.0},   {__LINE__, &ranks, 0.0001, 1.0},   // t below rank 1
        {__LINE__, &ranks, 0.9999, 999.0},                                     // t beyond the last
        {__LINE__, &four, 0.5, 3.0},      {__LINE__, &four, 0.3, 1.5},        // t = 2.5, 1.5
        {__LINE__, &four, 0.7, 6.0},                                           // t = 3.5
    };
    for (const Row& r : rows) {
        EXPECT_NEAR(SortedQuantile(r.values->data(), static_cast<int>(r.values->size()), r.p), r.want, 1e-9)
            << "row at line " << r.line;
    }
    const double one = 4.5;
    EXPECT_EQ(SortedQuantile(&one, 1, 0.025), 4.5);
    EXPECT_EQ(SortedQuantile(&one, 1, 0.975), 4.5);
}

// ---- The band against replicates fitted one by one ------------------------------

// The band as its definition reads, each replicate a response of its own fitted by the
// method's own fit (InSampleFit at the rows, PredictionAt at points).
Band BandFromSeparateFits(Method method, const Column& y, const std::vector<Column>& x,
                          const std::vector<double>& bandwidths, const std::vector<Column>* points,
                          const BandOptions& options) {
    const Column fit = InSampleFit(method, y, x, bandwidths);
    const std::int64_t n = static_cast<std::int64_t>(y.size());
    auto fitted = [&](const Column& response) {
        return points ? PredictionAt(method, response, x, bandwidths, *points) : InSampleFit(method, response, x, bandwidths);
    };
    Band band;
    band.fit = fitted(y);
    std::vector<Column> replicates;
    for (int b = 0; b < options.replicates; ++b) {
        Column r(y.size());
        for (std::int64_t i = 0; i < n; ++i) r[i] = (std::isnan(fit[i]) ? 0.0 : y[i] - fit[i]) * RademacherSign(options.seed, n, i, b);
        replicates.push_back(fitted(r));
    }
    const double tail = (1 - options.level) / 2;
    for (std::size_t k = 0; k < band.fit.size(); ++k) {
        std::vector<double> t;
        for (const Column& r : replicates) t.push_back(r[k]);
        std::sort(t.begin(), t.end());
        band.lower.push_back(band.fit[k] + SortedQuantile(t.data(), options.replicates, tail));
        band.upper.push_back(band.fit[k] + SortedQuantile(t.data(), options.replicates, 1 - tail));
    }
    return band;
}

// The constant method's replicates are columns of one call, whose every column has the
// bits of its own fit: the bits agree. The linear method's replicates skip its
// standardisation of the response (it is linear in it): they agree to rounding.
TEST(Band, EqualsTheQuantilesOfReplicatesFittedOneByOne) {
    const PinnedBandData data = PinnedBandInput();
    BandOptions options = PinnedBandOptions();
    options.replicates = 39;
    for (Method method : {Method::Constant, Method::Linear}) {
        for (bool at_rows : {true, false}) {
            const std::string where = std::string(method == Method::Linear ? "linear" : "constant") +
                                      (at_rows ? ", at the rows" : ", at the points");
            const Band got = at_rows ? BandAtRows(method, data.y, data.x, PinnedBandBandwidths, options)
                                     : BandAtPoints(method, data.y, data.x, PinnedBandBandwidths, data.points, options);
            const Band want = BandFromSeparateFits(method, data.y, data.x, PinnedBandBandwidths,
                                                   at_rows ? nullptr : &data.points, options);
            ASSERT_EQ(got.fit.size(), want.fit.size()) << where;
            for (std::size_t k = 0; k < got.fit.size(); ++k) {
                EXPECT_EQ(Bits(got.fit[k]), Bits(want.fit[k])) << where << ", row " << k;
                EXPECT_LT(got.lower[k], got.upper[k]) << where << ", row " << k;
                if (method == Method::Constant) {
                    EXPECT_EQ(Bits(got.lower[k]), Bits(want.lower[k])) << where << ", row " << k;
                    EXPECT_EQ(Bits(got.upper[k]), Bits(want.upper[k])) << where << ", row " << k;
                } else {
                    EXPECT_NEAR(got.lower[k], want.lower[k], 1e-12) << where << ", row " << k;
                    EXPECT_NEAR(got.upper[k], want.upper[k], 1e-12) << where << ", row " << k;
                }
            }
        }
    }
}

// ---- Pinned bits, threads and rows without an estimate --------------------------

Band PinnedBandOf(const PinnedBand& pin, const Workers& workers = {}) {
    const PinnedBandData data = PinnedBandInput();
    if (!pin.at_rows)
        return BandAtPoints(pin.method, data.y, data.x, PinnedBandBandwidths, data.points, PinnedBandOptions(), workers);
    return BandAtRows(pin.method, data.y, data.x, PinnedBandBandwidths, PinnedBandOptions(), workers);
}

TEST(Band, PinnedBitsOnEveryBuildAndThreadCount) {
    for (const PinnedBand& pin : PinnedBands) {
        const std::string where = std::string(pin.method == Method::Linear ? "linear" : "constant") +
                                  (pin.at_rows ? ", at the rows" : ", at the points");
        const Band band = PinnedBandOf(pin);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Bits(band.lower[k]), pin.lower[k]) << where << ", row " << k << ": 0x" << std::hex
                                                         << Bits(band.lower[k]) << "u";
            EXPECT_EQ(Bits(band.upper[k]), pin.upper[k]) << where << ", row " << k << ": 0x" << std::hex
                                                         << Bits(band.upper[k]) << "u";
        }
        for (int threads : {2, 3}) {
            const Band split = PinnedBandOf(pin, TestWorkers(threads));
            for (std::size_t k = 0; k < band.fit.size(); ++k) {
                EXPECT_EQ(Bits(split.lower[k]), Bits(band.lower[k])) << where << ", " << threads << " threads";
                EXPECT_EQ(Bits(split.upper[k]), Bits(band.upper[k])) << where << ", " << threads << " threads";
            }
        }
    }
}

TEST(Band, PointsOutOfReachHaveNoBounds) {
    const PinnedBandData data = PinnedBandInput();
    const std::vector<Column> distant = {{1.0, 1e6}, {12.0, 12.0}};
    for (Method method : {Method::Constant, Method::Linear}) {
        const Band band = BandAtPoints(method, data.y, data.x, PinnedBandBandwidths, distant, PinnedBandOptions());
        EXPECT_TRUE(std::isfinite(band.lower[0]) && std::isfinite(band.upper[0]));
        EXPECT_TRUE(std::isnan(band.fit[1]) && std::isnan(band.lower[1]) && std::isnan(band.upper[1]));
    }
}

TEST(Band, RefusesWhatItCannotUse) {
    const PinnedBandData data = PinnedBandInput();
    struct Row {
        int line;
        double level;
        int replicates;
        std::size_t bandwidths, point_columns;
    };
    const Row rows[] = {
        {__LINE__, 0.0, 99, 2, 2},   {__LINE__, 1.0, 99, 2, 2},  {__LINE__, std::nan(""), 99, 2, 2},
        {__LINE__, 0.95, 0, 2, 2},   {__LINE__, 0.95, MaxReplicates + 1, 2, 2},
        {__LINE__, 0.95, 99, 1, 2},  {__LINE__, 0.95, 99, 2, 1},
    };
    for (const Row& r : rows) {
        BandOptions options;
        options.level = r.level;
        options.replicates = r.replicates;
        const std::vector<double> h(r.bandwidths, 1.0);
        const std::vector<Column> points(r.point_columns, Column{1.0});
        EXPECT_THROW(BandAtPoints(Method::Constant, data.y, data.x, h, points, options), InputError)
            << "row at line " << r.line;
    }
}

// ---- Coverage of the smoothed curve ----------------------------------------------

// Simulated data sets of n = 200 from m(x) = 10.4 x (1 - x) (1 - 2x) + x (a wave of
// amplitude about 1) on x uniform in [0, 1], with noise of constant spread (0.3) or of
// spread growing with x (0.1 + 0.5 x), the noise the sum of 12 uniforms less 6 (nearly
// normal): plain arithmetic, so that every build draws the same data. Each data set at
// its CV bandwidth, the 95 % band of 999 replicates at 41 interior points (0.1 to 0.9)
// against the smoothed truth sum_i w_i(x) m(x_i). GAVREL_BAND_COVERAGE_SETS sets how
// many data sets (100 unless set; the sanitizer build sets fewer).
int CoverageSets() {
    const char* text = std::getenv("GAVREL_BAND_COVERAGE_SETS");
    return text ? std::atoi(text) : 100;
}

double Curve(double x) { return 10.4 * x * (1 - x) * (1 - 2 * x) + x; }

struct Coverage {
    long covered = 0, points = 0;
    double width = 0;
};

Coverage MeasureCoverage(Method method, bool varying_spread, int sets) {
    std::mt19937_64 random(varying_spread ? 2024 : 2023);
    auto uniform = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };
    auto normal = [&] {
        double sum = 0;
        for (int k = 0; k < 12; ++k) sum += uniform();
        return sum - 6;
    };
    const int n = 200, grid = 41;
    std::vector<Column> points = {Column(grid)};
    for (int k = 0; k < grid; ++k) points[0][k] = 0.1 + 0.02 * k;
    Coverage coverage;
    for (int s = 0; s < sets; ++s) {
        Column y(n), truth(n);
        std::vector<Column> x = {Column(n)};
        for (int i = 0; i < n; ++i) {
            x[0][i] = uniform();
            truth[i] = Curve(x[0][i]);
            y[i] = truth[i] + (varying_spread ? 0.1 + 0.5 * x[0][i] : 0.3) * normal();
        }
        SearchOptions search;
        search.method = method;
        const SearchResult chosen = ChooseBandwidths(y, x, search);
        if (chosen.chosen < 0) continue;
        BandOptions options;
        options.seed = static_cast<std::uint64_t>(s);
        const Band band = BandAtPoints(method, y, x, chosen.bandwidths, points, options);
        const Column smoothed = PredictionAt(method, truth, x, chosen.bandwidths, points);
        for (int k = 0; k < grid; ++k) {
            ++coverage.points;
            coverage.covered += band.lower[k] <= smoothed[k] && smoothed[k] <= band.upper[k];
            coverage.width += band.upper[k] - band.lower[k];
        }
    }
    return coverage;
}

TEST(Band, CoversTheSmoothedCurve) {
    const int sets = CoverageSets();
    for (Method method : {Method::Constant, Method::Linear}) {
        for (bool varying : {false, true}) {
            const Coverage c = MeasureCoverage(method, varying, sets);
            ASSERT_GT(c.points, 0);
            const double share = static_cast<double>(c.covered) / static_cast<double>(c.points);
            std::printf("band coverage, %s method, %s spread: %.4f of %ld points (%d data sets), mean width %.4f\n",
                        method == Method::Linear ? "linear" : "constant", varying ? "varying" : "constant", share,
                        c.points, sets, c.width / static_cast<double>(c.points));
            if (sets >= 100) {
                EXPECT_GE(share, 0.90);
                EXPECT_LE(share, 0.98);
            }
        }
    }
}

}  // namespace
}  // namespace gavrel::method
