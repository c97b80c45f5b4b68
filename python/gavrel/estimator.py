"""KernelRegression: the package's functions as an estimator in scikit-learn's style.

It needs no scikit-learn of its own: get_params and set_params follow scikit-learn's
rules (every parameter a constructor argument kept as given, fitted attributes ending
in "_"), so sklearn's clone, cross_val_score, GridSearchCV and Pipeline take it.
"""

import numpy as np

from . import _gavrel


class KernelRegression:
    """Kernel regression of y on X.

    method: "constant" (Nadaraya-Watson) or "linear" (local-linear).
    bandwidth: "cv" to choose it by leave-one-out cross-validation on the training
        data when fitting (gavrel.bandwidth), or a number or one number per column.
    per_column, grid_size, lower, upper, starts: the search's options, for "cv".
    threads: the threads of each leave-one-out fit (None: the machine's, at most 8).

    After fit: bandwidth_ (the bandwidths used), bandwidth_result_ (the search's
    result, or None for a given bandwidth), n_features_in_.
    """

    _estimator_type = "regressor"

    def __init__(self, method="constant", bandwidth="cv", per_column=True, grid_size=30, lower=None, upper=None,
                 starts=None, threads=None):
        self.method = method
        self.bandwidth = bandwidth
        self.per_column = per_column
        self.grid_size = grid_size
        self.lower = lower
        self.upper = upper
        self.starts = starts
        self.threads = threads

    _PARAMS = ("method", "bandwidth", "per_column", "grid_size", "lower", "upper", "starts", "threads")

    def get_params(self, deep=True):
        return {name: getattr(self, name) for name in self._PARAMS}

    def set_params(self, **params):
        for name, value in params.items():
            if name not in self._PARAMS:
                raise ValueError(f"KernelRegression has no parameter {name!r}; its parameters: "
                                 + ", ".join(self._PARAMS))
            setattr(self, name, value)
        return self

    def __repr__(self):
        return "KernelRegression(" + ", ".join(f"{k}={v!r}" for k, v in self.get_params().items()) + ")"

    @staticmethod
    def _table(X):
        X = np.asarray(X, dtype=np.float64)
        return X.reshape(-1, 1) if X.ndim == 1 else X

    def fit(self, X, y):
        from . import bandwidth as search
        X = self._table(X)
        y = np.asarray(y, dtype=np.float64)
        if isinstance(self.bandwidth, str):
            if self.bandwidth != "cv":
                raise ValueError(f'bandwidth is "cv" or numbers, not {self.bandwidth!r}')
            self.bandwidth_result_ = search(y, X, self.method, self.lower, self.upper, self.grid_size,
                                            self.per_column, self.threads, self.starts)
            self.bandwidth_ = self.bandwidth_result_.bandwidths
        else:
            self.bandwidth_result_ = None
            self.bandwidth_ = np.broadcast_to(np.asarray(self.bandwidth, dtype=np.float64), (X.shape[1],)).copy()
            # The same checks as every later call: shapes, bandwidths, the method.
            _gavrel.predict(y, X, self.bandwidth_, X[:0], self.method)
        self.X_train_, self.y_train_ = X, y
        self.n_features_in_ = X.shape[1]
        return self

    def _check_fitted(self):
        if not hasattr(self, "bandwidth_"):
            raise AttributeError("this KernelRegression is not fitted yet: call fit first")

    def predict(self, X):
        self._check_fitted()
        return _gavrel.predict(self.y_train_, self.X_train_, self.bandwidth_, self._table(X), self.method)

    def score(self, X, y, sample_weight=None):
        """R^2 of the prediction at X, as scikit-learn's regressors define it."""
        y = np.asarray(y, dtype=np.float64)
        residual = y - self.predict(X)
        w = np.ones(len(y)) if sample_weight is None else np.asarray(sample_weight, dtype=np.float64)
        w = w.reshape((-1,) + (1,) * (y.ndim - 1))
        mean = np.sum(w * y, axis=0) / np.sum(w)
        ss_res = np.sum(w * residual ** 2, axis=0)
        ss_tot = np.sum(w * (y - mean) ** 2, axis=0)
        r2 = 1 - ss_res / ss_tot
        return float(np.mean(r2))
