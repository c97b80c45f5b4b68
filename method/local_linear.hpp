// Local-linear kernel regression from the library's weighted means: the linear method
// of every front end.
//
// Write z for the predictor columns and y for the response, each centred on its mean and
// divided by its standard deviation, and E_w[.] for the kernel-weighted mean at an
// evaluation point p (p transformed like z). The local-linear estimate at p is
//   LL(p) = E_w[y] + (p - E_w[z])^T b,   where   Cov_w(z) b = Cov_w(z, y),
//   Cov_w(z) = E_w[z z^T] - E_w[z] E_w[z]^T,   Cov_w(z, y) = E_w[z y] - E_w[z] E_w[y],
// taken back to the response's units as mean_y + deviation_y * LL(p). Every quantity it
// needs is a weighted mean of a derived column: y, z_c, z_c z_k (c <= k) and z_c y, that
// is 1 + 2d + d(d+1)/2 columns (4 at d = 1, 13 at d = 3). The library computes those
// means: one Gavrel call gives them at every training row, one Gavrel_Cross call leaving
// each row out (every column of a responses table is averaged with the same weights, so
// the leave-one-out fit is exact: every mean leaves the same row out), and GavrelVali,
// which reads only the first responses column, one call per derived column at new
// points. The weighted means are the library's bits; the rest is the plain double
// arithmetic below, in the order written.
//
// Flagged rows. E_w[z z^T] - E_w[z] E_w[z]^T cancels by about (distance of p from the
// data's mean / spread of the weighted neighbourhood)^2, which global centring cannot
// change, and a neighbourhood of one observation, or of observations on a line, makes
// Cov_w(z) singular. The row's system is solved by Cholesky factorisation; pivot k is the
// weighted variance of z_k that the earlier coordinates leave unexplained, formed as a
// difference from E_w[z_k^2]. The weighted means carry rounding errors of a few units
// in the last place (about 1e-15 relative), so a pivot that keeps only a fraction f of
// E_w[z_k^2] has a relative error of about 1e-15 / f, which the estimate carries
// magnified by how far p lies from its neighbourhood, in the neighbourhood's own spread.
// A pivot at most PivotThreshold * E_w[z_k^2] (f <= 1e-6: six of the double's sixteen
// digits cancelled) makes the row's estimate NaN, as does a row whose weighted means are
// not all finite (no training row within reach of the kernel). Measured against a
// direct least-squares solve in long double on the bundled data, down to leave-one-out
// fits from neighbourhoods of two or three observations (quakes at bandwidths 0.3 / 0.35
// / 12, where about 5 % of the rows are flagged), no unflagged row is off by more than
// 5e-9 of max|y|; with the threshold at 1e-8 some were off by 1.2e-7, at 1e-10 by 1e-4,
// and with no threshold rows far outside their neighbourhood by up to 0.8 of max|y|. The
// price: a row that rests on one isolated observation is flagged even where its estimate
// happens to be accurate (an in-sample fit there, whose own weight dominates).
//
// Per-column bandwidths are passed as for the constant method: predictor column c (and
// points column c) scaled by a power of two and by h_1 / h_c (ScaleForBandwidths). The
// derived columns come from the predictors as given: z does not depend on their scale.
#ifndef GAVREL_METHOD_LOCAL_LINEAR_HPP
#define GAVREL_METHOD_LOCAL_LINEAR_HPP

#include <functional>
#include <vector>

#include "bandwidth.hpp"
#include "errors.hpp"

namespace gavrel::method {

// The most predictor columns the linear method takes (76 derived columns).
constexpr int MaxLinearPredictors = 10;

// A row is flagged when a Cholesky pivot k is at most this times E_w[z_k^2].
constexpr double PivotThreshold = 1e-6;

// 1 + 2d + d(d+1)/2: y, z_1..z_d, z_c z_k for c <= k, z_1 y..z_d y.
// InputError unless 1 <= d <= MaxLinearPredictors.
void CheckLinearPredictorCount(int d);

constexpr int DerivedColumnCount(int d) { return 1 + 2 * d + d * (d + 1) / 2; }

// The derived column of z_c y (c from 0) among the d's derived columns.
constexpr int ResponseProductColumn(int c, int d) { return 1 + d + d * (d + 1) / 2 + c; }

// v -> (v - mean) / deviation: the mean and the standard deviation of a column
// (MomentsOf, so finite for any finite column); deviation 1 when that is not positive
// (a constant column, or fewer than 2 rows), so that nothing divides by zero.
struct Standardisation {
    double mean;
    double deviation;
};
Standardisation StandardisationOf(const Column& v);

struct LinearColumns {
    std::vector<Standardisation> predictors;  // one per predictor column
    Standardisation response;
    // y, z_1..z_d, then z_c z_k for c = 1..d and k = c..d, then z_c y for c = 1..d.
    std::vector<Column> derived;
};

// y and z_1..z_d alone, the first 1 + d derived columns, for any d >= 1 (throws
// InputError when the row counts differ).
LinearColumns StandardisedColumns(const std::vector<Column>& predictors, const Column& response);

// a[r] * b[r] at every row (a and b equally long): how each product column is made.
Column ProductOf(const Column& a, const Column& b);

// The derived columns of predictors (d columns of n rows, 1 <= d <= MaxLinearPredictors)
// and a response of n rows; throws InputError otherwise.
LinearColumns DerivedColumns(const std::vector<Column>& predictors, const Column& response);

// The derived columns z_1..z_d: the training rows in z's units, the evaluation points of
// a fit at the training rows.
std::vector<Column> TrainingPoints(const LinearColumns& columns);

// Points in z's units: column c is (p_c - mean_c) / deviation_c with the predictors'
// standardisation.
std::vector<Column> StandardisedPoints(const LinearColumns& columns, const std::vector<Column>& points);

// The local line's slope b at one point, in y's standardised units per unit of z: the
// solution of Cov_w(z) b = Cov_w(z, y) from the weighted means of the d's derived
// columns there (`means`, in the order of LinearColumns::derived), d values into `b`.
// False, and `b` unspecified, when the row is flagged.
bool LocalLineAt(const double* means, int d, double* b);

// The estimate at one point, in y's standardised units: `means` holds the weighted
// means of the d's derived columns there, in the order of LinearColumns::derived;
// `z_point` the d coordinates of the point in z's units. Cholesky for d >= 2, the
// closed form Cov_w(z, y) / Cov_w(z) for d = 1. NaN when the row is flagged, or when a
// coordinate of the point is not finite.
double LinearEstimateAt(const double* means, const double* z_point, int d);

// LinearEstimateAt at every evaluated row r (means[k][r], z_points[c][r]), taken back
// to the response's units; a flagged row stays NaN.
Column CombineLinear(const LinearColumns& columns, const std::vector<Column>& means,
                     const std::vector<Column>& z_points);

// The library's estimators as the linear method calls them. `predictors` are the
// columns as the library takes them (scaled for per-column bandwidths), `columns` the
// columns to average, h the bandwidth of column 1; the result holds, for each of
// `columns` in order, its weighted mean at every evaluated row: every training row
// (Gavrel, or Gavrel_Cross leaving that row out) or every row of `points` (GavrelVali,
// once per column; `points` scaled like the predictors).
using MeansAtRows = std::function<std::vector<Column>(const std::vector<Column>& predictors,
                                                      const std::vector<Column>& columns, double h)>;
using MeansAtPoints = std::function<std::vector<Column>(const std::vector<Column>& predictors,
                                                        const std::vector<Column>& columns, double h,
                                                        const std::vector<Column>& points)>;

// The local-linear fit at every training row from all rows (`gavrel`: Gavrel) or from
// all the others (`gavrel_cross`: Gavrel_Cross), and the prediction at every row of
// `points` (d columns; `gavrel_vali`: GavrelVali). `bandwidths` holds one positive
// bandwidth per predictor column. Flagged rows are NaN. Throws InputError for more than
// MaxLinearPredictors columns or tables whose shapes do not match.
Column LinearFitInSample(const std::vector<Column>& predictors, const Column& response,
                         const std::vector<double>& bandwidths, const MeansAtRows& gavrel);
Column LinearFitLeaveOneOut(const std::vector<Column>& predictors, const Column& response,
                            const std::vector<double>& bandwidths, const MeansAtRows& gavrel_cross);
Column LinearPredictAt(const std::vector<Column>& predictors, const Column& response,
                       const std::vector<double>& bandwidths, const std::vector<Column>& points,
                       const MeansAtPoints& gavrel_vali);

// The core's weighted means of `columns` at every training row (FitInSample, all the
// columns in one call) and at every row of `points` (PredictAt, one call per column), in
// MeansAtRows' and MeansAtPoints' terms: the means every method takes from the core.
std::vector<Column> CoreInSampleMeans(const std::vector<Column>& predictors, const std::vector<Column>& columns,
                                      double h);
std::vector<Column> CorePredictMeans(const std::vector<Column>& predictors, const std::vector<Column>& columns,
                                     double h, const std::vector<Column>& points);

// The same with the core's estimators giving the weighted means (FitInSample,
// FitLeaveOneOut, and PredictAt once per derived column): the bits of the exports.
Column LinearFitInSample(const std::vector<Column>& predictors, const Column& response,
                         const std::vector<double>& bandwidths);
Column LinearFitLeaveOneOut(const std::vector<Column>& predictors, const Column& response,
                            const std::vector<double>& bandwidths);
Column LinearPredictAt(const std::vector<Column>& predictors, const Column& response,
                       const std::vector<double>& bandwidths, const std::vector<Column>& points);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_LOCAL_LINEAR_HPP
