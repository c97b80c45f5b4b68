// Pointwise confidence bands by the wild bootstrap of the residuals, for either method,
// at the fitted rows or at given points.
//
// Both methods' estimates are linear in the responses: m^(x) = sum_i w_i(x) y_i, with
// w_i(x) the constant method's normalised kernel weights, or the linear method's
// equivalent-kernel weights (its fit applied to a response column). With the in-sample
// residuals e_i = y_i - m^(x_i) and Rademacher signs v_ib (+1 or -1, from the seeded
// generator below), replicate b at x is
//   T_b(x) = sum_i w_i(x) e_i v_ib,
// and the band at level 1 - alpha is
//   [m^(x) + Q(alpha / 2), m^(x) + Q(1 - alpha / 2)]
// with Q the quantiles of T_1(x)..T_B(x) (SortedQuantile). The band is for the smoothed
// curve at that bandwidth, sum_i w_i(x) m(x_i), not for m itself: it does not cover the
// smoothing bias, nor the uncertainty of the bandwidth.
//
// Cost. The replicate columns e v_b are extra response columns of one prediction of the
// core (PredictAtColumns), the kernel weights formed once per point: B replicates cost
// about B columns of one fit for the constant method, and B (1 + d) for the linear method,
// whose replicate b is averaged as its columns e v_b and z_c e v_b (c = 1..d) beside the
// fit's own 1 + 2d + d(d+1)/2 derived columns (local_linear.hpp), then combined by
// LinearEstimateAt, Cholesky and all. The replicates' columns take n B (constant) or
// n (1 + 2d + d(d+1)/2 + B (1 + d)) doubles (BandResponseColumns).
//
// Same bits everywhere: the signs are integer arithmetic, the sums the core's, the
// quantiles a fixed formula; the points are split over threads in whole ranges, and
// every point's result is the same however they are split.
#ifndef GAVREL_METHOD_BAND_HPP
#define GAVREL_METHOD_BAND_HPP

#include <cstdint>
#include <vector>

#include "bandwidth_search.hpp"
#include "columns.hpp"
#include "workers.hpp"

namespace gavrel::method {

// The signs' generator: output k (k = 0, 1, ...) of SplitMix64 from `seed`,
//   z = seed + (k + 1) * Golden (mod 2^64),
//   z = (z ^ (z >> 30)) * MixA,  z = (z ^ (z >> 27)) * MixB,  z ^ (z >> 31),
// a counter-based form, so that any output is had without its predecessors.
constexpr std::uint64_t SplitMixGolden = 0x9E3779B97F4A7C15u;  // 2^64 / golden ratio, odd
constexpr std::uint64_t SplitMixA = 0xBF58476D1CE4E5B9u;
constexpr std::uint64_t SplitMixB = 0x94D049BB133111EBu;
std::uint64_t SplitMix64At(std::uint64_t seed, std::uint64_t k);

// v_ib for training row i (from 0) of n, replicate b (from 0): +1.0 when the top bit of
// output b * n + i is 0, else -1.0.
double RademacherSign(std::uint64_t seed, std::int64_t n, std::int64_t i, std::int64_t b);

// The defaults, and the ranges the options take.
constexpr double DefaultBandLevel = 0.95;
constexpr int DefaultReplicates = 999;
constexpr std::uint64_t DefaultBandSeed = 1;
constexpr int MinReplicates = 1;
constexpr int MaxReplicates = 100000;
constexpr double MaxBandSeed = 9007199254740992.0;  // 2^53: every whole number up to it is a double

struct BandOptions {
    double level = DefaultBandLevel;  // in (0, 1)
    int replicates = DefaultReplicates;
    std::uint64_t seed = DefaultBandSeed;
};

// The p-quantile of count >= 1 values sorted in increasing order: with
// t = p * (count + 1), the value of rank t (ranks from 1), linear between the ranks
// floor(t) and floor(t) + 1, and the end ranks for t <= 1 and t >= count:
//   Q = s[k] + (t - k) * (s[k + 1] - s[k]),  k = floor(t)  (s[1] the least).
// With 999 values and p = 0.025 or 0.975, t is 25 or 975 (up to the rounding of p).
double SortedQuantile(const double* sorted, int count, double p);

// The core's response columns of one band: 1 + B (constant), or the linear method's
// derived columns and B (1 + d).
std::int64_t BandResponseColumns(Method method, std::int64_t d, std::int64_t replicates);

struct Band {
    Column fit;    // m^ at each evaluated row: the bits of InSampleFit, or PredictionAt
    Column lower;  // m^ + Q(alpha / 2)
    Column upper;  // m^ + Q(1 - alpha / 2)
};

// The band at every training row, and at every row of `points` (d columns), with one
// bandwidth per predictor column. A row whose estimate is NaN (no training row within
// reach, a flagged row of the linear method) has NaN bounds; a training row whose own
// in-sample fit is NaN has no residual and adds none (e_i = 0). Throws InputError for
// shapes that do not match (as loo_score.hpp's fits do), a level outside (0, 1) or a
// replicate count outside [MinReplicates, MaxReplicates].
Band BandAtRows(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                const BandOptions& options, const Workers& workers = {});
Band BandAtPoints(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                  const std::vector<Column>& points, const BandOptions& options, const Workers& workers = {});

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_BAND_HPP
