"""The package's tests run on the package in the build tree: PYTHONPATH holds it and
the tests' fixtures module (_gavrel_testing), GAVREL_SOURCE_DIR the repository."""
import os
import pathlib

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("GAVREL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
DATA_DIR = SOURCE_DIR / "examples" / "data"
FINGERPRINT_FILE = SOURCE_DIR / "tests" / "data" / "fingerprint.txt"


def bits(a):
    """The doubles' bits, for comparing results bit for bit (NaNs included)."""
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def load(case):
    """A pinned case's response and predictors from its bundled file."""
    import _gavrel_testing
    columns = _gavrel_testing.read_columns(str(DATA_DIR / case["file"]), [case["response"], *case["predictors"]])
    return np.array(columns[0]), np.column_stack(columns[1:])


@pytest.fixture(scope="session")
def mcycle():
    import _gavrel_testing
    case = next(c for c in _gavrel_testing.bandwidth_cases() if c["name"] == "mcycle")
    return load(case)


@pytest.fixture(scope="session")
def two_columns():
    """A small data set of two predictors and two responses, with a row count that is
    no multiple of the core's blocks of 8."""
    rng = np.random.default_rng(24)
    X = rng.uniform(-2, 2, size=(203, 2))
    y = np.column_stack([np.sin(X[:, 0]) + X[:, 1] ** 2, X[:, 0] * X[:, 1]]) + rng.normal(0, 0.1, (203, 2))
    return y, X
