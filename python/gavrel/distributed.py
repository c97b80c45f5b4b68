"""Leave-one-out fits, predictions and the bandwidth search on a Dask cluster.

Each function takes a distributed.Client first, then the arguments of the package's
function of the same name:

    loo_fit(client, y, X, bandwidth)
    predict(client, y, X, bandwidth, points)
    bandwidth(client, y, X)

The training data go to the workers once (scattered to every worker). The rows to
evaluate are split into consecutive blocks (`blocks` of them; by default twice the
cluster's worker threads), each one task that runs the method library's fit over its
rows against all training rows on the worker's thread (threads = 1). Every row has the
bits of the single-process call, so the results are the same for any block count and
any number of workers; the search scores its candidates in the same order as
gavrel.bandwidth, each candidate's fit made on the cluster, so its result is the same.
Give each worker one thread (nthreads=1), so that the workers do not oversubscribe the
cores.
"""

import numpy as np

from . import _gavrel, _result

__all__ = ["loo_fit", "predict", "bandwidth"]


def _fit_rows(y, X, bandwidth, first, last, method):
    return _gavrel.loo_fit_rows(y, X, bandwidth, first, last, method)


def _predict_rows(y, X, bandwidth, points, method):
    return _gavrel.predict(y, X, bandwidth, points, method)


def _ranges(client, n, blocks):
    if blocks is None:
        blocks = 2 * max(1, sum(client.nthreads().values()))
    if int(blocks) < 1:
        raise ValueError("blocks must be at least 1")
    return _gavrel.row_ranges(n, int(blocks))


class _Training:
    """The training data, on every worker once."""

    def __init__(self, client, y, X):
        self.y = np.ascontiguousarray(y, dtype=np.float64)
        self.X = np.ascontiguousarray(X, dtype=np.float64)
        self.client = client
        self.y_future, self.X_future = client.scatter([self.y, self.X], broadcast=True, hash=False)

    def loo_fit(self, bandwidth, method, ranges):
        futures = [self.client.submit(_fit_rows, self.y_future, self.X_future, bandwidth, first, last, method,
                                      pure=False) for first, last in ranges]
        return np.concatenate(self.client.gather(futures))


def loo_fit(client, y, X, bandwidth, method="constant", blocks=None):
    """gavrel.loo_fit(y, X, bandwidth, method) with the rows' fits on the cluster."""
    # The shapes, the bandwidths and the method checked here, before anything is sent.
    checked = _gavrel.loo_fit_rows(y, X, bandwidth, 0, 0, method)
    ranges = _ranges(client, len(np.asarray(y)), blocks)
    if not ranges:
        return checked
    return _Training(client, y, X).loo_fit(bandwidth, method, ranges)


def predict(client, y, X, bandwidth, points, method="constant", blocks=None):
    """gavrel.predict(y, X, bandwidth, points, method) with blocks of the points on the
    cluster."""
    points = np.ascontiguousarray(points, dtype=np.float64)
    checked = _gavrel.predict(y, X, bandwidth, points[:0], method)
    ranges = _ranges(client, len(points), blocks)
    if not ranges:
        return checked
    training = _Training(client, y, X)
    futures = [client.submit(_predict_rows, training.y_future, training.X_future, bandwidth, points[first:last],
                             method, pure=False) for first, last in ranges]
    return np.concatenate(client.gather(futures))


def bandwidth(client, y, X, method="constant", lower=None, upper=None, grid_size=30, per_column=True, starts=None,
              blocks=None):
    """gavrel.bandwidth(y, X, ...) with every candidate's leave-one-out fit on the
    cluster: the same candidates in the same order, and the same BandwidthResult."""
    training = _Training(client, y, X)
    ranges = _ranges(client, len(training.y), blocks)
    kwargs = {} if starts is None else {"starts": starts}
    fields = _gavrel.bandwidth_scored_by(training.y, training.X,
                                         lambda h: training.loo_fit(h, method, ranges),
                                         method, lower or 0.0, upper or 0.0, grid_size, per_column, **kwargs)
    return _result(fields)
