"""The package's functions: the bits of Gavrel.dll on the fingerprint sets, the pinned
search on the bundled data, responses of several columns, row ranges, and errors."""
import numpy as np
import pytest

import _gavrel_testing as fixtures
import gavrel
from conftest import FINGERPRINT_FILE, bits, load


def test_fingerprint_sets_give_the_committed_bits():
    lines = []
    for i, data in enumerate(fixtures.fingerprint_sets()):
        y, X, h = data["y"], data["x"], data["h"]
        loo = gavrel.loo_fit(y, X, h)
        assert np.array_equal(bits(gavrel.loo_fit(y, X, h, threads=3)), bits(loo)), data["name"]
        lines += fixtures.fingerprint_lines(i, gavrel.fit(y, X, h), loo, gavrel.predict(y, X, h, data["points"]))
    assert fixtures.compare_with_file(lines, str(FINGERPRINT_FILE)) == 0


@pytest.mark.parametrize("case", fixtures.bandwidth_cases(), ids=lambda c: c["name"])
def test_search_gives_the_pinned_results(case):
    y, X = load(case)
    r = gavrel.bandwidth(y, X, method=case["method"], per_column=case["per_column"], starts=case["starts"])
    assert fixtures.digits6(r.grid_bandwidth) == case["grid_bandwidth"]
    assert fixtures.digits6(r.refined_bandwidth) == case["refined_bandwidth"]
    assert [fixtures.digits6(h) for h in r.bandwidths] == case["result"]
    assert (r.calls, r.unscored) == (case["calls"], case["unscored"])
    assert r.score <= case["bound"]
    linear_in = [name for name, h, s in zip(case["predictors"], r.bandwidths, r.spreads)
                 if case["method"] == "linear" and h > 100 * s]
    assert linear_in == case["linear_in"]
    assert len(r.trace) == r.calls and r.trace[0].stage == "grid"
    chosen = r.trace[r.chosen]
    assert np.array_equal(chosen.bandwidths, r.bandwidths) and chosen.score == r.score
    assert gavrel.cv_score(y, X, r.bandwidths, method=case["method"]) == r.score


@pytest.mark.parametrize("method", ["constant", "linear"])
def test_each_response_column_is_its_own_fit(two_columns, method):
    y, X = two_columns
    h = [0.4, 0.6]
    calls = [lambda y: gavrel.fit(y, X, h, method), lambda y: gavrel.loo_fit(y, X, h, method),
             lambda y: gavrel.predict(y, X, h, X[::7] + 0.01, method)]
    for call in calls:
        both = call(y)
        assert both.shape[1] == 2
        for c in range(2):
            assert np.array_equal(bits(both[:, c]), bits(call(y[:, c])))
            assert np.array_equal(bits(call(y[:, c:c + 1])[:, 0]), bits(call(y[:, c])))


@pytest.mark.parametrize("method", ["constant", "linear"])
def test_row_ranges_put_together_are_the_whole_fit(two_columns, method):
    y, X = two_columns
    whole = gavrel.loo_fit(y, X, [0.4, 0.6], method)
    for cuts in ([0, 203], [0, 1, 9, 100, 203], [0, 8, 16, 203], [0, 202, 203]):
        parts = [gavrel._gavrel.loo_fit_rows(y, X, [0.4, 0.6], a, b, method) for a, b in zip(cuts, cuts[1:])]
        assert np.array_equal(bits(np.concatenate(parts)), bits(whole)), cuts


def test_one_predictor_as_a_vector(mcycle):
    y, X = mcycle
    assert np.array_equal(bits(gavrel.loo_fit(y, X[:, 0], 0.9)), bits(gavrel.loo_fit(y, X, 0.9)))
    assert np.array_equal(bits(gavrel.predict(y, X[:, 0], 0.9, [1.0, 20.0])),
                          bits(gavrel.predict(y, X, 0.9, [[1.0], [20.0]])))


Y, X3 = np.arange(12.0) % 5, np.column_stack([np.arange(12.0), np.arange(12.0) ** 2 % 7, np.arange(12.0) % 3])

# (call, exception, words of the message)
ERRORS = [
    (lambda: gavrel.fit(Y.reshape(2, 2, 3), X3, 1.0), ValueError, "1-D or 2-D"),
    (lambda: gavrel.fit(Y[:-1], X3, 1.0), ValueError, "different row counts"),
    (lambda: gavrel.loo_fit(Y, X3, 0.0), ValueError, "positive"),
    (lambda: gavrel.loo_fit(Y, X3, [1.0, -1.0, 1.0]), ValueError, "positive"),
    (lambda: gavrel.predict(Y, X3, np.nan, X3), ValueError, "positive"),
    (lambda: gavrel.fit(Y, X3, [1.0, 2.0]), ValueError, "one bandwidth per predictor column"),
    (lambda: gavrel.fit(Y, X3, [[1.0, 2.0, 3.0]]), ValueError, "a number or one number per predictor column"),
    (lambda: gavrel.fit(Y, X3, 1.0, method="cubic"), ValueError, '"constant" or "linear"'),
    (lambda: gavrel.fit(Y, np.tile(X3, 4), 1.0, method="linear"), ValueError, "1 to 10 predictor columns"),
    (lambda: gavrel.fit(Y, X3[:, :0], 1.0), ValueError, "at least one predictor column"),
    (lambda: gavrel.predict(Y, X3, 1.0, X3[:, :2]), ValueError, "one column per predictor column"),
    (lambda: gavrel.cv_score(np.column_stack([Y, Y]), X3, 1.0), ValueError, "one column"),
    (lambda: gavrel.cv_score(Y[:1], X3[:1], 1.0), ValueError, "at least 2 rows"),
    (lambda: gavrel.loo_fit(Y, X3, 1.0, threads=0), ValueError, "threads"),
    (lambda: gavrel.fit(np.array(["a"] * 12), X3, 1.0), TypeError, "array of numbers"),
    (lambda: gavrel.bandwidth(Y[:2], X3[:2]), ValueError, "at least 3 rows"),
    (lambda: gavrel.bandwidth(Y, np.ones((12, 1))), ValueError, "constant"),
    (lambda: gavrel.bandwidth(Y, X3, grid_size=1), ValueError, "at least 2 points"),
    (lambda: gavrel.bandwidth(Y, X3, lower=2.0, upper=1.0), ValueError, "below the upper"),
    (lambda: gavrel.bandwidth(Y, X3, starts=0), ValueError, "at least 1 start"),
    (lambda: gavrel.bandwidth(np.array([1e300, -1e300] * 6), X3), ValueError, "too extreme"),
    (lambda: gavrel.fit(np.zeros(gavrel.MAX_WORKING_DOUBLES + 1), X3, 1.0), MemoryError,
     f"working-array limit of {gavrel.MAX_WORKING_DOUBLES} doubles"),
    (lambda: gavrel.predict(Y, X3, 1.0, np.zeros((gavrel.MAX_WORKING_DOUBLES // 3 + 1, 3))), MemoryError,
     "the points"),
]


@pytest.mark.parametrize("call, error, words", ERRORS, ids=[e[2] for e in ERRORS])
def test_errors_are_python_exceptions(call, error, words):
    with pytest.raises(error, match=None) as raised:
        call()
    assert words in str(raised.value)


@pytest.mark.parametrize("method", ["constant", "linear"])
def test_band_holds_the_fit(two_columns, method):
    y, X = two_columns
    y, h = y[:, 0], [0.4, 0.6]
    fit, lower, upper = gavrel.band(y, X, h, method=method, replicates=99)
    assert np.array_equal(bits(fit), bits(gavrel.fit(y, X, h, method)))
    assert np.all(lower <= fit) and np.all(fit <= upper)
    at_points = gavrel.band(y, X, h, X[:9], method, replicates=99, threads=3)
    assert np.array_equal(bits(np.array(at_points)), bits(np.array([fit[:9], lower[:9], upper[:9]])))
    with pytest.raises(ValueError, match="level"):
        gavrel.band(y, X, h, level=1.5)


@pytest.mark.parametrize("method", ["constant", "linear"])
def test_slope_at_the_rows_and_at_points(two_columns, method):
    y, X = two_columns
    y, h = y[:, 0], [0.4, 0.6]
    slopes = gavrel.slope(y, X, h, method=method)
    assert slopes.shape == X.shape
    assert np.array_equal(bits(gavrel.slope(y, X, h, X[:9], method)), bits(slopes[:9]))
