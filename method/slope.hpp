// The slopes of either method's fit: dm/dx_k at the training rows (the fit from all rows)
// or at given points, one column per predictor, in the response's units per unit of that
// predictor. There is none for a leave-one-out fit.
//
// Both come from weighted means of the linear method's derived columns (local_linear.hpp:
// y and z standardised, E_w[.] the kernel-weighted mean at the point), taken from the core
// as the fits take theirs (CoreInSampleMeans, CorePredictMeans).
//
// Constant method: the exact derivative of the Nadaraya-Watson estimate. With the kernel's
// factor exp(-(p_k - x_k)^2 / (2 h_k^2)), h_k column k's own bandwidth in its own units,
//   dm/dp_k = (E_w[x_k y] - E_w[x_k] E_w[y]) / h_k^2 = Cov_w(x_k, y) / h_k^2,
// computed as (s_y s_k / h_k^2) * (E_w[z_k y] - E_w[z_k] E_w[y]), s the columns' standard
// deviations: 1 + 2d averaged columns (y, z_1..z_d, z_1 y..z_d y), any d.
//
// Linear method: the local line's slope, s_y b_k / s_k with b the solution that the
// linear fit solves at the point (LocalLineAt). It is the slope of the line fitted there,
// not the derivative of the fitted curve, which also carries the change of the weights
// with the point. A flagged row (local_linear.hpp) has NaN in every column, as its fit.
//
// A row without a finite weighted mean (no training row within the kernel's reach) is NaN
// in every column, for either method.
#ifndef GAVREL_METHOD_SLOPE_HPP
#define GAVREL_METHOD_SLOPE_HPP

#include <vector>

#include "bandwidth_search.hpp"
#include "columns.hpp"
#include "errors.hpp"

namespace gavrel::method {

// d columns of n rows: the slopes at every training row. `x` holds d >= 1 predictor
// columns (at most MaxLinearPredictors for the linear method) of y's rows, `bandwidths`
// one positive bandwidth per column; InputError otherwise.
std::vector<Column> SlopesInSample(Method method, const Column& y, const std::vector<Column>& x,
                                   const std::vector<double>& bandwidths);

// d columns of m rows: the slopes at every row of `points` (d columns of m rows, in the
// predictors' units); InputError also when the points' shape does not match.
std::vector<Column> SlopesAt(Method method, const Column& y, const std::vector<Column>& x,
                             const std::vector<double>& bandwidths, const std::vector<Column>& points);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_SLOPE_HPP
