// Choosing the bandwidth by leave-one-out cross-validation over a grid: the spreads, the
// grid and the per-column scaling that every front end uses (the guide states them as
// the rule; this is their C++ form).
//
// Per-column bandwidths. The library's kernel has one bandwidth h for every coordinate.
// Bandwidths h_1..h_d, one per predictor column, are obtained by multiplying column c of
// the predictors (and of the points) by f_c = h_1 / h_c and passing h_1: since
//   NormDist(f * delta, h) = NormDist(delta, h / f) / f,
// the kernel product changes by the factor prod_c 1/f_c, which is the same for every
// training row and so cancels between each weight K_j and the weight sum.
//
// Scale. Before that, column c and its bandwidth are multiplied by g_c = 2^k_c, the power
// of two that brings the training column's spread into [1, 2) (SpreadScale), and the
// core takes g_1 h_1. A power of two scales every difference, every quotient f_c and the
// kernel's coefficient 1 / (sqrt(2 pi) g_1 h_1) exactly, and leaves the exponent
// -delta^2 / (2 h^2) of each factor exactly as it was, so each kernel product changes by
// one factor common to every training row and the weights keep their bits (as long as
// no product leaves the normal range on one side and not the other). What it buys: the
// core never meets a square or a bandwidth beyond the range of a double, so data at
// 1e160 (whose differences square to infinity) or at 1e-160 (whose coefficient to the
// power d does) fit as data at 1 do; data times 2^k give the core the same tables, and so
// the same fits, with bandwidths 2^k times as large. The points take the training
// columns' g_c. Bandwidths stay in the data's units everywhere else.
//
// The grid. Each predictor column has a spread s_c, its sample standard deviation.
// Candidate bandwidth rows are h_c = t * s_c for factors t on a geometric grid; by
// default the grid runs from t0 / 10 to 2 * t0 with t0 = 1.06 * n^(-1/(d+4)), the
// normal-reference rule. Bounds given by the user are bandwidths of column 1 (t = h / s_1);
// a bound given alone that reaches past the other's default moves that one, keeping the
// default ratio of 20 between the ends.
#ifndef GAVREL_METHOD_BANDWIDTH_HPP
#define GAVREL_METHOD_BANDWIDTH_HPP

#include <string>
#include <vector>

#include "columns.hpp"
#include "errors.hpp"

namespace gavrel::method {

// The mean (sum in row order / n, 0 for no rows) and the sample standard deviation (two
// passes, divisor n - 1; 0 for fewer than 2 rows) of a column, computed on the values
// times 4^-j, the power of four that brings the largest magnitude into [1, 4), and
// scaled back. The squares then stay within the range of a double for every finite
// column (the deviation is finite up to the largest double), the square root of 4^-j
// is exact, and so a column whose squares were within range gets the bits of the direct
// formulas, and the column times 2^k gets moments exactly 2^k times as large (barring
// values that the scaling takes below the normal range). A column holding an infinity
// or a NaN gets the direct formulas' values.
struct ColumnMoments {
    double mean, deviation;
};
ColumnMoments MomentsOf(const Column& x);

// Sample standard deviation (MomentsOf) of every column; throws
// InputError for fewer than 2 rows or a constant column, naming it from `names` (or by
// its number, from 1, when `names` is empty).
std::vector<double> ColumnSpreads(const std::vector<Column>& columns, const std::vector<std::string>& names);

// 1.06 * n^(-1/(d+4)).
double ReferenceFactor(int n, int d);

struct FactorRange {
    double lower, upper;
};

// The grid's ends as factors t. `lower_bandwidth` and `upper_bandwidth` are the user's
// bounds for column 1, 0 when not given; when both are given they must be increasing.
FactorRange GridRange(int n, int d, double spread1, double lower_bandwidth, double upper_bandwidth);

// `size` factors from lower to upper, equally spaced in logarithm (size >= 2), the
// ends exactly lower and upper.
std::vector<double> GeometricGrid(double lower, double upper, int size);

// h_c = t * s_c.
std::vector<double> ColumnBandwidths(double t, const std::vector<double>& spreads);

// The power of two g with spread * g in [1, 2), g kept a normal double; 1 for a spread
// that is not positive or not finite.
double SpreadScale(double spread);

// SpreadScale of each column's MomentsOf deviation: the g_c of the training columns.
std::vector<double> SpreadScales(const std::vector<Column>& columns);

// What the core takes for one bandwidth row: the columns as it sees them and the one
// bandwidth.
struct KernelInput {
    std::vector<Column> columns;
    double bandwidth;
};

// Column c multiplied by g_c and by g_1 h_1 / (g_c h_c), and the bandwidth g_1 h_1 (see
// above), with `scales` the training columns' g_c (SpreadScales): how the training rows
// and every table of points go to the library. Without `scales`, the columns are the
// training rows and give their own.
KernelInput ScaleForBandwidths(const std::vector<Column>& columns, const std::vector<double>& bandwidths,
                               const std::vector<double>& scales);
KernelInput ScaleForBandwidths(const std::vector<Column>& columns, const std::vector<double>& bandwidths);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_BANDWIDTH_HPP
