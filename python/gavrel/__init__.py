"""Kernel regression with the same bits as Gavrel.dll.

Nadaraya-Watson ("constant") and local-linear ("linear") regression with a Gaussian
product kernel, one bandwidth per predictor column, and the bandwidth chosen by
leave-one-out cross-validation: the arithmetic of GavrelMethods.dll, compiled from the
same C++, so that every result is the same double as the workbook's.

The arguments come in the exports' order, responses first:

    fit(y, X, bandwidth)              in-sample fit at every row of X
    loo_fit(y, X, bandwidth)          each row fitted from all the other rows
    predict(y, X, bandwidth, points)  the prediction at every row of points
    cv_score(y, X, bandwidth)         the mean squared leave-one-out error
    bandwidth(y, X)                   the search: a BandwidthResult

y is (n,) or (n, q) (each column fitted with the same weights), X is (n, d), or (n,)
for one predictor, and bandwidth a number or d numbers. Every function takes
method="constant" or "linear"; loo_fit, cv_score and bandwidth take threads (default
the machine's logical processors, at most 8), which changes no bit. NaN and infinities
in the data pass to the estimators as they are. Bad shapes and bandwidths raise
ValueError, arrays beyond the working-array limit MemoryError.

KernelRegression is the estimator for scikit-learn; gavrel.distributed runs the
leave-one-out fits and the search on a Dask cluster, with the same bits.
"""

from dataclasses import dataclass

import numpy as np

from . import _gavrel
from ._gavrel import MAX_WORKING_DOUBLES, __version__, band, cv_score, fit, loo_fit, predict, slope

# band(y, X, bandwidth, points=None, method, level, replicates, seed, threads) -> (fit,
# lower, upper) and slope(y, X, bandwidth, points=None, method) -> (rows, d).

__all__ = ["fit", "loo_fit", "predict", "cv_score", "bandwidth", "band", "slope", "BandwidthResult", "Candidate",
           "KernelRegression", "MAX_WORKING_DOUBLES", "__version__"]


@dataclass(frozen=True)
class Candidate:
    """One candidate as the search scored it, in the order it scored them."""
    stage: str  # "grid", "refine", "column" or "corner"
    bandwidths: np.ndarray
    score: float  # NaN when unscored
    scored: bool
    extreme_responses: bool  # unscored through the responses' size


@dataclass(frozen=True)
class BandwidthResult:
    """The search's result: the bandwidths (one per predictor column), their CV score,
    the candidates scored (calls) and every one of them in order (trace; trace[chosen]
    is the result), with the grid and the refined common factor it went through."""
    bandwidths: np.ndarray
    score: float
    calls: int
    trace: list
    chosen: int
    unscored: int
    budget: int
    sweeps: int
    starts: int
    start: int
    corners: int
    factors: np.ndarray
    grid_best: int
    refined_factor: float
    refined_score: float
    spreads: np.ndarray

    @property
    def grid_bandwidth(self):
        """Column 1's bandwidth at the best grid point."""
        return self.factors[self.grid_best] * self.spreads[0]

    @property
    def refined_bandwidth(self):
        """Column 1's bandwidth at the refined common factor."""
        return self.refined_factor * self.spreads[0]


def _result(fields):
    fields = dict(fields)
    fields["trace"] = [Candidate(*row) for row in fields["trace"]]
    return BandwidthResult(**fields)


def bandwidth(y, X, method="constant", lower=None, upper=None, grid_size=30, per_column=True, threads=None,
              starts=None):
    """The bandwidths with the least leave-one-out CV score: a grid of grid_size common
    factors of the columns' spreads (between lower and upper, bandwidths of column 1,
    by default from the data), the best refined, then with per_column each column's own.
    The linear method also refines from the best of its corners (starts, default 3; 1:
    from one start). Raises ValueError when no candidate can be scored, saying why."""
    kwargs = {}
    if starts is not None:
        kwargs["starts"] = starts
    return _result(_gavrel.bandwidth(y, X, method, lower or 0.0, upper or 0.0, grid_size, per_column, threads,
                                     **kwargs))


from .estimator import KernelRegression  # noqa: E402  (it uses the functions above)
