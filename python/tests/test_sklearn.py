"""KernelRegression in scikit-learn: clone, cross_val_score, Pipeline and GridSearchCV
take it, and what it returns is the package's functions' result."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.metrics import r2_score
from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import gavrel
from conftest import bits
from gavrel import KernelRegression


def test_parameters_round_trip_through_clone():
    model = KernelRegression(method="linear", bandwidth=[0.5, 2.0], per_column=False, grid_size=12, starts=1)
    copy = clone(model)
    assert copy is not model and copy.get_params() == model.get_params()
    assert copy.set_params(method="constant") is copy and copy.method == "constant"
    with pytest.raises(ValueError, match="no parameter 'width'"):
        copy.set_params(width=1.0)
    with pytest.raises(AttributeError, match="not fitted"):
        copy.predict([[0.0, 0.0]])


@pytest.mark.parametrize("method", ["constant", "linear"])
def test_cv_bandwidth_is_the_search_and_predict_the_package(two_columns, method):
    y, X = two_columns
    y = y[:, 0]
    model = KernelRegression(method=method).fit(X, y)
    found = gavrel.bandwidth(y, X, method=method)
    assert np.array_equal(bits(model.bandwidth_), bits(found.bandwidths))
    assert model.bandwidth_result_.calls == found.calls
    points = X[:5] + 0.05
    assert np.array_equal(bits(model.predict(points)), bits(gavrel.predict(y, X, found.bandwidths, points, method)))
    # At the training rows the prediction is the in-sample fit.
    assert np.array_equal(bits(model.predict(X)), bits(gavrel.fit(y, X, found.bandwidths, method)))


def test_cross_val_score_scores_each_fold_by_r2(mcycle):
    y, X = mcycle
    folds = KFold(5, shuffle=True, random_state=3)
    scores = cross_val_score(KernelRegression(bandwidth=0.9), X, y, cv=folds)
    for score, (train, test) in zip(scores, folds.split(X)):
        assert score == pytest.approx(r2_score(y[test], gavrel.predict(y[train], X[train], 0.9, X[test])), rel=1e-12)


def test_pipeline_and_grid_search(two_columns):
    y, X = two_columns
    y = y[:, 0]
    pipeline = make_pipeline(StandardScaler(), KernelRegression(method="linear", bandwidth="cv")).fit(X, y)
    scaled = StandardScaler().fit_transform(X)
    h = gavrel.bandwidth(y, scaled, method="linear").bandwidths
    assert np.array_equal(bits(pipeline.predict(X[:7])), bits(gavrel.predict(y, scaled, h, scaled[:7], "linear")))

    search = GridSearchCV(KernelRegression(), {"bandwidth": [0.05, 0.3, 3.0]}, cv=3).fit(X, y)
    assert search.best_params_ == {"bandwidth": 0.3}


def test_bad_parameters_fail_at_fit(mcycle):
    y, X = mcycle
    for model, words in [(KernelRegression(bandwidth="silverman"), '"cv" or numbers'),
                         (KernelRegression(bandwidth=-1.0), "positive"),
                         (KernelRegression(method="cubic", bandwidth=1.0), '"constant" or "linear"')]:
        with pytest.raises(ValueError, match=words):
            model.fit(X, y)
