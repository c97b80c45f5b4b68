"""gavrel.distributed on a LocalCluster of worker processes on loopback, one thread
each: the single-process call's bits for any block count and worker count, the
search's candidates in the same order, and errors before anything is sent."""
import numpy as np
import pytest
from distributed import Client, LocalCluster

import gavrel
import gavrel.distributed as gd
from conftest import bits


@pytest.fixture(scope="module", params=[1, 3], ids=lambda n: f"{n} workers")
def client(request):
    with LocalCluster(n_workers=request.param, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as c:
        yield c


@pytest.mark.parametrize("method", ["constant", "linear"])
def test_fits_are_the_single_process_bits(client, two_columns, method):
    y, X = two_columns
    h = [0.4, 0.6]
    loo = gavrel.loo_fit(y, X, h, method, threads=1)
    points = np.vstack([X[::3] + 0.01, [[np.nan, 0.0], [np.inf, 1.0]]])
    predicted = gavrel.predict(y[:, 0], X, h, points, method)
    for blocks in (None, 1, 5, 203, 400):
        assert np.array_equal(bits(gd.loo_fit(client, y, X, h, method, blocks=blocks)), bits(loo)), blocks
        assert np.array_equal(bits(gd.predict(client, y[:, 0], X, h, points, method, blocks=blocks)),
                              bits(predicted)), blocks


@pytest.mark.parametrize("method, per_column", [("constant", True), ("linear", True), ("linear", False)])
def test_search_is_the_single_process_search(client, two_columns, method, per_column):
    if method == "linear" and per_column and len(client.nthreads()) == 1:
        pytest.skip("the longest search (corners and sweeps) on the larger cluster only")
    y, X = two_columns
    y = y[:, 1]
    here = gavrel.bandwidth(y, X, method=method, per_column=per_column, grid_size=12)
    there = gd.bandwidth(client, y, X, method=method, per_column=per_column, grid_size=12, blocks=4)
    assert np.array_equal(bits(there.bandwidths), bits(here.bandwidths))
    assert (there.score, there.calls, there.chosen) == (here.score, here.calls, here.chosen)
    assert [(c.stage, bits(c.bandwidths).tolist(), bits(c.score).tolist()) for c in there.trace] == \
           [(c.stage, bits(c.bandwidths).tolist(), bits(c.score).tolist()) for c in here.trace]


def test_errors_come_before_the_cluster(client, two_columns):
    y, X = two_columns
    with pytest.raises(ValueError, match="positive"):
        gd.loo_fit(client, y, X, -1.0)
    with pytest.raises(ValueError, match="one column per predictor column"):
        gd.predict(client, y, X, 1.0, X[:, :1])
    with pytest.raises(ValueError, match="blocks"):
        gd.loo_fit(client, y, X, 1.0, blocks=0)
    with pytest.raises(ValueError, match="too extreme"):
        gd.bandwidth(client, np.array([1e300, -1e300] * 10), np.arange(20.0), grid_size=4)
