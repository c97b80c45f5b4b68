// Unordered factor predictors: a column of levels (a treatment group, a region) that
// enters the kernel's weights, never the local line.
//
// Levels. A factor is declared by the caller, never guessed from its cells. Its levels
// are texts compared exactly, byte for byte: case and blanks count, so "North",
// "north" and "North " are three levels (CodeFactor). The method library keeps a
// factor column as level codes 0..c-1, as doubles, in the order of first appearance;
// a point's level that the training rows do not have is UnseenLevel.
//
// Encoding. A factor with c levels enters the core as c indicator columns that share
// one bandwidth: in column k a row holds a when its level is k, else 0. Two rows with
// different levels differ by a in two columns, so their kernel product carries
//   exp(-a^2 / (2 h^2))^2 = exp(-a^2 / h^2) = rho
// relative to two rows with the same level: a = h sqrt(-ln rho), rho in [0, 1]. rho = 1
// is a = 0 (the factor is ignored: the pooled fit); rho = 0 is a = ZeroRhoScale * h, whose
// kernel factor lies beyond the exponential's floor and is exactly 0 (each level on its
// own: the group fits), never an infinite a, whose difference inf - inf would be NaN.
// With c levels this is the Aitchison-Aitken kernel, whose weight for another level is
// lambda / (c - 1) against 1 - lambda for the same level:
//   lambda = (c - 1) rho / (1 + (c - 1) rho),   rho = lambda / ((c - 1) (1 - lambda)).
//
// Range. The core takes one bandwidth h for every column, and each kernel product
// carries the coefficient 1 / (h sqrt(2 pi)) once per column, d + c times in all. With a
// factor present the encoding uses h = FactorBandwidth, at which that coefficient is
// exactly 1.0, and scales numeric column k by FactorBandwidth / h_k (as
// ScaleForBandwidths scales to h_1), so no count of columns takes the product beyond the
// range of a double, and data times 2^k give the core the same columns. Without factors
// the encoding is ScaleForBandwidths, bit for bit.
//
// A bandwidth row holds h_k > 0 for a numeric column and rho in [0, 1] for a factor, in
// and out: the search returns rho where the factor's column is.
#ifndef GAVREL_METHOD_FACTORS_HPP
#define GAVREL_METHOD_FACTORS_HPP

#include <string>
#include <vector>

#include "bandwidth.hpp"
#include "columns.hpp"
#include "errors.hpp"

namespace gavrel::method {

// The kind of every predictor column: 0 for a numeric column, c >= 1 for a factor of c
// levels whose column holds the codes 0..c-1. Empty: every column numeric.
using PredictorLevels = std::vector<int>;

// The code of a point's level that the training rows do not have.
constexpr double UnseenLevel = -1;

// The common bandwidth when factors are present, 1 / sqrt(2 * Pi15) rounded, at which
// the kernel's coefficient 1.0 / (sqrt(2.0 * Pi15) * h) is exactly 1.0.
constexpr double FactorBandwidth = 0x1.9884533d43654p-2;  // 0.39894228040143287

// a / h for rho = 0: a^2 / (2 h^2) = 800, beyond the exponential's floor (-708.396).
constexpr double ZeroRhoScale = 40;

// What the common stage of the search holds a factor's rho at.
constexpr double HeldRho = 0.5;

// A column's levels and every row's code.
struct FactorCoding {
    std::vector<std::string> levels;  // in order of first appearance
    Column codes;                     // codes[r] indexes levels
};

// The levels of a column of texts, compared exactly.
FactorCoding CodeFactor(const std::vector<std::string>& values);

// The codes of `values` among `levels`, UnseenLevel where a value is not one of them.
Column CodesAmong(const std::vector<std::string>& levels, const std::vector<std::string>& values);

// Whether any column is a factor.
bool HasFactors(const PredictorLevels& levels);

// The numeric columns of `x`, in order (all of them when `levels` is empty).
std::vector<Column> NumericPredictors(const std::vector<Column>& x, const PredictorLevels& levels);

// The core's columns for d predictor columns: one for each numeric column, and for a
// factor one per level (its indicators).
std::size_t KernelColumnCount(std::size_t d, const PredictorLevels& levels);

// Checks `levels` against x (one entry per column, each factor's codes whole numbers in
// 0..c-1, c >= 2 levels, at least one numeric column unless `numbers_optional`);
// InputError naming the column (from 1) otherwise.
void CheckFactorColumns(const std::vector<Column>& x, const PredictorLevels& levels, bool numbers_optional = true);

// The encoding above of the training rows `x` for `bandwidths` (KernelInput: the columns,
// numeric ones scaled and factors as indicators, and the one bandwidth). InputError for
// a factor's rho outside [0, 1] or a bandwidth count that is not one per column.
KernelInput KernelInputFor(const std::vector<Column>& x, const PredictorLevels& levels,
                           const std::vector<double>& bandwidths);
// The same of `points` in the predictors' units, in the scale of the training rows `x`
// (without factors, ScaleForBandwidths with x's SpreadScales). A point whose code is
// UnseenLevel (or any other code that is not a level's) gets NaN indicators, which give
// it no weight to any row: its estimate is NaN.
KernelInput KernelInputFor(const std::vector<Column>& points, const PredictorLevels& levels,
                           const std::vector<double>& bandwidths, const std::vector<Column>& x);

// The rows of `points` whose code in some factor is not a level's (UnseenLevel), in order.
std::vector<int> UnseenRows(const std::vector<Column>& points, const PredictorLevels& levels);

// What a front end says of a point whose level in factor `factor` is `level`, which the
// training rows (whose levels are `levels`) do not have: why its row has no value.
std::string UnseenLevelMessage(const std::string& factor, const std::string& level,
                               const std::vector<std::string>& levels);

// The Aitchison-Aitken lambda of rho for c levels, (c - 1) rho / (1 + (c - 1) rho).
double AitchisonAitkenLambda(double rho, int levels);

// The first sweep's grid for a factor's rho and the map from its coordinate u: rho(u) =
// (1 + tanh(u / 2) / tanh(FactorLogitEnd / 2)) / 2 for |u| <= FactorLogitEnd, the
// logistic function rescaled so that its ends are exactly rho = 0 and 1 and rho(0) is
// exactly HeldRho; 0 below, 1 above. FactorLogitStep apart from -FactorLogitEnd.
constexpr double FactorLogitEnd = 10;
constexpr double FactorLogitStep = 1;
double RhoOfLogit(double u);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_FACTORS_HPP
