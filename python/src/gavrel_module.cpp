// gavrel._gavrel: the method library's fits, score and search for Python, NumPy arrays
// in and out. Nothing here computes: arrays become the method library's columns, its
// results become arrays, and its errors become Python exceptions.
//
// Arrays. Responses y are (n,) or (n, q), predictors X (n, d) or (n,) for d = 1, points
// (m, d) likewise; any real dtype is read as float64, NaN and infinities as they are.
// A result has y's shape: (n,) for (n,), (rows, q) for (n, q), one column of y at a time
// through the method library (EachResponse), except the prediction, whose weights serve
// every column (PredictionsAt).
//
// Errors. InputError (std::invalid_argument) is ValueError with the method library's
// message, as are arrays of the wrong shape and bandwidths that are not positive; an
// array over the working-array limit (MaxWorkingDoubles, core/matrix.hpp) or exhausted
// memory is MemoryError. An interrupted search (Ctrl-C) is KeyboardInterrupt. The GIL
// is released while the method library runs.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bandwidth_search.hpp"
#include "columns.hpp"
#include "errors.hpp"
#include "local_linear.hpp"
#include "loo_score.hpp"
#include "matrix.hpp"
#include "regression.hpp"
#include "std_thread_runner.hpp"
#include "workers.hpp"

#include "band.hpp"
#include "slope.hpp"

#ifndef GAVREL_VERSION
#error "GAVREL_VERSION (the project's version, a string) must be defined by the build"
#endif

namespace py = pybind11;
namespace method = gavrel::method;
using method::Column;

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Sets the Python error first, because error_already_set takes over whatever error is pending when
// it is constructed. The GIL must be held.
[[noreturn]] void ThrowMemoryError(const std::string& message) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    throw py::error_already_set();
}

// rows x cols doubles as one working array: MemoryError past the limit.
void CheckWorkingArray(std::int64_t rows, std::int64_t cols, const char* what) {
    // Each side is tested before the product, so rows * cols is only formed from two sides within
    // the limit and a huge shape cannot wrap round to a small number. A side over the limit is
    // refused even when the other is 0.
    if (rows > gavrel::MaxWorkingDoubles || cols > gavrel::MaxWorkingDoubles ||
        rows * cols > gavrel::MaxWorkingDoubles) {
        ThrowMemoryError(std::string(what) + " (" + std::to_string(rows) + " x " + std::to_string(cols) +
                         ") exceed the working-array limit of " + std::to_string(gavrel::MaxWorkingDoubles) +
                         " doubles");
    }
}

// A table argument read into its columns.
struct Table {
    // Copies of the argument's values, one vector of `rows` values per column. Because nothing
    // here points into the NumPy array, the GIL can be released while the columns are read, even
    // if another Python thread changes that array.
    std::vector<Column> columns;
    // Kept apart from the columns, since an array of shape (n, 0) has no column to tell its row
    // count.
    std::int64_t rows = 0;
    // Tells (n,) from (n, 1), which give the same columns; results for y take their shape from it.
    bool one_dimensional = false;
};

// Reads a 1-D or 2-D argument into columns. Something NumPy cannot convert is a TypeError, a
// scalar or an array of three or more dimensions a ValueError, and `what` names the argument in
// each message. It needs the GIL.
Table ReadTable(const py::handle& argument, const char* what) {
    const DoubleArray a = DoubleArray::ensure(argument);
    if (!a) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " must be an array of numbers");
    }
    if (a.ndim() != 1 && a.ndim() != 2) throw py::value_error(std::string(what) + " must be a 1-D or 2-D array");
    Table t;
    t.one_dimensional = a.ndim() == 1;
    t.rows = a.shape(0);
    const std::int64_t cols = t.one_dimensional ? 1 : a.shape(1);
    // The limit is checked before the columns are allocated, so a table too large is refused with
    // its shape in the message.
    CheckWorkingArray(t.rows, cols, what);
    const double* values = a.data();
    t.columns.assign(static_cast<std::size_t>(cols), Column(static_cast<std::size_t>(t.rows)));
    // DoubleArray is always contiguous and row by row, whatever the caller's strides or order, so
    // this index holds for transposed and sliced arrays too. In a (2, 3) array the value at row 1,
    // column 2 is values[1 * 3 + 2] = values[5].
    for (std::int64_t r = 0; r < t.rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) t.columns[c][r] = values[r * cols + c];
    return t;
}

// Names match exactly, capitals included.
method::Method MethodOf(const std::string& name) {
    if (name == "constant") return method::Method::Constant;
    if (name == "linear") return method::Method::Linear;
    throw py::value_error("the method is \"constant\" or \"linear\", not \"" + name + "\"");
}

// d bandwidths from a number or d numbers; ValueError for any that is not positive.
std::vector<double> BandwidthsOf(const py::handle& argument, std::size_t d) {
    const DoubleArray a = DoubleArray::ensure(argument);
    if (!a) {
        PyErr_Clear();
        throw py::type_error("the bandwidth must be a number or one number per predictor column");
    }
    // A plain number arrives as an array of no dimensions with size 1, so numbers and lists take
    // the same path.
    std::vector<double> h(a.data(), a.data() + a.size());
    if (a.ndim() > 1) throw py::value_error("the bandwidth must be a number or one number per predictor column");
    // One value serves every predictor: 0.5 with d = 3 becomes {0.5, 0.5, 0.5}. This covers a list
    // of length 1 as well as a number.
    if (h.size() == 1) h.assign(d, h[0]);
    // Written as a negated comparison so that NaN is refused along with zero and negatives;
    // positive infinity passes.
    for (double b : h)
        if (!(b > 0)) throw py::value_error("a bandwidth must be a positive number");
    return h;  // a count other than d is the method library's error
}

// Without a count, the default comes from the machine. hardware_concurrency may return 0 when it
// cannot tell, which DefaultThreads turns into 1. A count given by the caller is not capped at
// MaxDefaultThreads. Each call builds its own Workers and so its own scratch pool: with the GIL
// released, two Python threads may be fitting at once, and a pool serves one run at a time.
method::Workers WorkersOf(const std::optional<int>& threads) {
    const int count = threads ? *threads : method::DefaultThreads(static_cast<int>(std::thread::hardware_concurrency()));
    if (count < 1) throw py::value_error("threads must be at least 1");
    return method::Workers{count, method::RunOnStdThreads};
}

// The linear method's derived columns at `rows` evaluated rows, within the limit.
void CheckDerived(method::Method chosen, std::int64_t rows, std::size_t d) {
    // The constant method has no derived columns to limit. For the linear one, the predictor count
    // is checked before the number of derived columns is worked out from it.
    if (chosen != method::Method::Linear) return;
    method::CheckLinearPredictorCount(static_cast<int>(d));
    CheckWorkingArray(rows, method::DerivedColumnCount(static_cast<int>(d)), "the linear method's derived columns");
}

// Writes columns into a new row-by-row array. `rows` is passed in because with no columns it could
// not be read off, and every column must hold at least that many values. With one_dimensional
// there must be exactly one column: the array then has room for `rows` values, while the loop
// writes rows * cols. Creating the array needs the GIL.
py::array_t<double> ArrayOf(const std::vector<Column>& columns, std::int64_t rows, bool one_dimensional) {
    const std::int64_t cols = static_cast<std::int64_t>(columns.size());
    py::array_t<double> result = one_dimensional ? py::array_t<double>({rows}) : py::array_t<double>({rows, cols});
    double* out = result.mutable_data();
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) out[r * cols + c] = columns[c][r];
    return result;
}

// `fit` of every column of y in turn, as an array of y's shape over `rows` rows: the
// one place where responses of several columns are taken apart.
py::array_t<double> EachResponse(const Table& y, std::int64_t rows, const std::function<Column(const Column&)>& fit) {
    std::vector<Column> fitted;
    {
        // The GIL is released for the loop only and is held again at the closing brace, also when
        // a fit throws, before ArrayOf creates a Python object. `fit` must therefore not touch
        // Python objects.
        py::gil_scoped_release unlocked;
        for (const Column& column : y.columns) fitted.push_back(fit(column));
    }
    return ArrayOf(fitted, rows, y.one_dimensional);
}

// What every fit reads: y, X, d bandwidths, the method.
struct Problem {
    Table y, x;
    std::vector<double> bandwidths;
    method::Method chosen;
};

// Reads and checks the arguments in a fixed order, which decides the error reported when several
// are wrong: y, X, the method's name, then the bandwidth, which waits because it needs X's column
// count. The derived columns are checked here for the training rows only; a caller that evaluates
// at other points has to check those itself.
Problem ReadProblem(const py::handle& y, const py::handle& x, const py::handle& bandwidth, const std::string& name) {
    Problem p{ReadTable(y, "the responses"), ReadTable(x, "the predictors"), {}, MethodOf(name)};
    p.bandwidths = BandwidthsOf(bandwidth, p.x.columns.size());
    CheckDerived(p.chosen, p.y.rows, p.x.columns.size());
    return p;
}

// The one response column of a score or a search.
const Column& OneResponse(const Table& y) {
    // Accepts (n, 1) as well as (n,). The returned reference points into y, so the Table has to
    // outlive its use.
    if (y.columns.size() != 1) throw py::value_error("the responses must be one column, shape (n,)");
    return y.columns[0];
}

// Only the method's name is checked here; the numbers go to the search as given.
method::SearchOptions SearchOptionsOf(const std::string& name, double lower, double upper, int grid_size,
                                      bool per_column, int starts) {
    method::SearchOptions o;
    o.method = MethodOf(name);
    o.lower = lower;
    o.upper = upper;
    o.grid_size = grid_size;
    o.per_column = per_column;
    o.starts = starts;
    return o;
}

const char* StageName(method::Stage stage) {
    // There is no default case, so a compiler can warn when a Stage is added without a name. The
    // names reach Python in the trace.
    switch (stage) {
        case method::Stage::Grid: return "grid";
        case method::Stage::Refine: return "refine";
        case method::Stage::Column: return "column";
        case method::Stage::Corner: return "corner";
    }
    return "";
}

// Hides the stored value of a score that was not computed, so Python sees NaN rather than a number
// that looks real.
double ScoreValue(const method::Score& s) { return s.scored ? s.value : gavrel::CanonicalNaN; }

py::array_t<double> VectorArray(const std::vector<double>& v) {
    return ArrayOf({v}, static_cast<std::int64_t>(v.size()), true);
}

// The search's result as a dict (gavrel.BandwidthResult's fields); ValueError with the
// method library's message when no candidate was scored.
py::dict ResultOf(const method::SearchResult& r, const Column& y, const std::vector<Column>& x,
                  method::Method chosen) {
    // A negative index means that the search chose nothing. One candidate with extreme responses
    // anywhere in the trace is enough to set the flag for the message, which calls the predictors
    // x1, x2 and so on, counted from 1.
    if (r.chosen < 0) {
        bool extreme_responses = false;
        for (const method::Candidate& c : r.trace) extreme_responses = extreme_responses || c.extreme_responses;
        std::vector<std::string> names;
        for (std::size_t c = 0; c < x.size(); ++c) names.push_back(std::string("x").append(std::to_string(c + 1)));
        throw py::value_error(
            method::NoScoreMessage(extreme_responses, chosen, "y", y, names, method::ColumnSpreads(x, names), r.factors));
    }
    py::list trace;
    // Readers in Python take these tuples by position: stage, bandwidths, score, scored,
    // extreme_responses. The scored flag goes along with the score, so an unscored candidate can
    // be told without testing for NaN.
    for (const method::Candidate& c : r.trace) {
        trace.append(py::make_tuple(StageName(c.stage), VectorArray(c.bandwidths), ScoreValue(c.score), c.score.scored,
                                    c.extreme_responses));
    }
    py::dict d;
    d["bandwidths"] = VectorArray(r.bandwidths);
    d["score"] = r.score.value;
    d["calls"] = r.calls;
    d["unscored"] = r.unscored;
    d["budget"] = r.budget;
    d["sweeps"] = r.sweeps;
    d["starts"] = r.starts;
    d["start"] = r.start;
    d["corners"] = r.corners;
    d["chosen"] = r.chosen;
    d["factors"] = VectorArray(r.factors);
    d["grid_best"] = r.grid_best;
    d["refined_factor"] = r.refined_factor;
    // NaN when the refined candidate has no score, whereas "score" above belongs to the chosen
    // one.
    d["refined_score"] = ScoreValue(r.refined_score);
    d["spreads"] = VectorArray(method::ColumnSpreads(x, {}));
    d["trace"] = trace;
    return d;
}

// The search's progress function: true (cancel) once Ctrl-C has been pressed.
bool Interrupted(const method::Progress&) {
    // The search calls this with the GIL released, so it has to be taken first. PyErr_CheckSignals
    // runs the waiting signal handlers and returns nonzero if one raised, leaving that exception
    // set for RunSearch to pick up; clearing it here would lose the KeyboardInterrupt. Python runs
    // signal handlers on its main thread only, so a search started from another thread is not
    // stopped by Ctrl-C.
    py::gil_scoped_acquire locked;
    return PyErr_CheckSignals() != 0;
}

// Runs the search with the GIL released; an interruption leaves its KeyboardInterrupt set.
method::SearchResult RunSearch(const std::function<method::SearchResult()>& search) {
    try {
        // Unwinding ends this scope before the catch below runs, so the GIL is held again when
        // error_already_set takes the pending exception. Python keeps that exception per thread,
        // so the progress function has to be asked on the thread that called the search.
        py::gil_scoped_release unlocked;
        return search();
    } catch (const method::Cancelled&) {
        throw py::error_already_set();
    }
}

}  // namespace

// Each function follows the same steps: read and check the arguments with the GIL held, release it
// for the method library's call, then take it again to build the result. No exception translator
// is registered, so errors rely on pybind11's own mapping, such as std::invalid_argument to
// ValueError and std::bad_alloc to MemoryError. A new error type derived from neither would need a
// mapping of its own.
PYBIND11_MODULE(_gavrel, m) {
    m.doc() = "Nadaraya-Watson and local-linear kernel regression with the same bits as Gavrel.dll";
    m.attr("__version__") = GAVREL_VERSION;
    m.attr("MAX_WORKING_DOUBLES") = gavrel::MaxWorkingDoubles;

    m.def(
        "fit",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, const std::string& name) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            return EachResponse(p.y, p.y.rows, [&](const Column& column) {
                return method::InSampleFit(p.chosen, column, p.x.columns, p.bandwidths);
            });
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("method") = "constant");

    m.def(
        "loo_fit",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, const std::string& name,
           std::optional<int> threads) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            // One Workers serves all columns of y, so its scratch memory is kept from one column's
            // fit to the next. That is allowed because EachResponse fits the columns one after
            // another.
            const method::Workers workers = WorkersOf(threads);
            return EachResponse(p.y, p.y.rows, [&](const Column& column) {
                return method::LeaveOneOutFit(p.chosen, column, p.x.columns, p.bandwidths, workers);
            });
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("method") = "constant",
        py::arg("threads") = py::none());

    m.def(
        "predict",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, const py::handle& points,
           const std::string& name) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            const Table at = ReadTable(points, "the points");
            // ReadProblem checked the derived columns at the training rows; the points may be far
            // more numerous, so they are checked again at their own count.
            CheckDerived(p.chosen, at.rows, p.x.columns.size());
            std::vector<Column> predicted;
            {
                py::gil_scoped_release unlocked;
                predicted = method::PredictionsAt(p.chosen, p.y.columns, p.x.columns, p.bandwidths, at.columns);
            }
            // The shape follows y, not the points: (m,) for a 1-D y even when the points are (m,
            // d).
            return ArrayOf(predicted, at.rows, p.y.one_dimensional);
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("points"), py::arg("method") = "constant");

    m.def(
        "band",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, const py::handle& points,
           const std::string& name, double level, int replicates, std::uint64_t seed, std::optional<int> threads) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            const Column& response = OneResponse(p.y);
            const std::optional<Table> at =
                points.is_none() ? std::nullopt : std::optional<Table>(ReadTable(points, "the points"));
            // The band's columns grow with the replicates, so a large replicate count can pass the
            // limit on modest data. The check uses the rows where the band is evaluated: the
            // points if given, otherwise the training rows.
            CheckWorkingArray(at ? at->rows : p.y.rows,
                              method::BandResponseColumns(p.chosen, p.x.columns.size(), replicates),
                              "the band's replicate columns");
            const method::Workers workers = WorkersOf(threads);
            const method::BandOptions options{level, replicates, seed};
            // Declared outside the unlocked scope so that it outlives it: the arrays below can
            // only be created once the GIL is held again.
            method::Band band;
            {
                py::gil_scoped_release unlocked;
                band = at ? method::BandAtPoints(p.chosen, response, p.x.columns, p.bandwidths, at->columns, options,
                                                 workers)
                          : method::BandAtRows(p.chosen, response, p.x.columns, p.bandwidths, options, workers);
            }
            const std::int64_t rows = static_cast<std::int64_t>(band.fit.size());
            return py::make_tuple(ArrayOf({band.fit}, rows, true), ArrayOf({band.lower}, rows, true),
                                  ArrayOf({band.upper}, rows, true));
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("points") = py::none(),
        py::arg("method") = "constant", py::arg("level") = method::DefaultBandLevel,
        py::arg("replicates") = method::DefaultReplicates, py::arg("seed") = method::DefaultBandSeed,
        py::arg("threads") = py::none(),
        "The wild bootstrap band at the rows (points None) or at points: (fit, lower, upper).");

    m.def(
        "slope",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, const py::handle& points,
           const std::string& name) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            const Column& response = OneResponse(p.y);
            const std::optional<Table> at =
                points.is_none() ? std::nullopt : std::optional<Table>(ReadTable(points, "the points"));
            std::vector<Column> slopes;
            {
                py::gil_scoped_release unlocked;
                slopes = at ? method::SlopesAt(p.chosen, response, p.x.columns, p.bandwidths, at->columns)
                            : method::SlopesInSample(p.chosen, response, p.x.columns, p.bandwidths);
            }
            // Always 2-D, so a single predictor gives (rows, 1) even when X was passed as (n,).
            return ArrayOf(slopes, at ? at->rows : p.y.rows, false);
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("points") = py::none(),
        py::arg("method") = "constant",
        "The slope along every predictor column at the rows (points None) or at points: (rows, d).");

    m.def(
        "cv_score",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, const std::string& name,
           std::optional<int> threads) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            const Column& response = OneResponse(p.y);
            const method::Workers workers = WorkersOf(threads);
            // Released until the lambda returns, which works because the result is a plain double:
            // pybind11 turns it into a Python float afterwards, with the GIL held again. A Python
            // object must not be created after this line.
            py::gil_scoped_release unlocked;
            return ScoreValue(method::CvScore(p.chosen, response, p.x.columns, p.bandwidths, workers));
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("method") = "constant",
        py::arg("threads") = py::none());

    m.def(
        "bandwidth",
        [](const py::handle& y, const py::handle& x, const std::string& name, double lower, double upper,
           int grid_size, bool per_column, std::optional<int> threads, int starts) {
            // ReadProblem does not fit here, as there is no bandwidth to read yet; the derived
            // columns are therefore checked separately below.
            const Table ys = ReadTable(y, "the responses"), xs = ReadTable(x, "the predictors");
            const Column& response = OneResponse(ys);
            const method::SearchOptions options = SearchOptionsOf(name, lower, upper, grid_size, per_column, starts);
            CheckDerived(options.method, ys.rows, xs.columns.size());
            // The same Workers, and with it the scratch memory, serves every candidate of the
            // search.
            const method::Workers workers = WorkersOf(threads);
            const method::SearchResult r = RunSearch(
                [&] { return method::ChooseBandwidths(response, xs.columns, options, Interrupted, workers); });
            return ResultOf(r, response, xs.columns, options.method);
        },
        py::arg("y"), py::arg("X"), py::arg("method") = "constant", py::arg("lower") = 0.0, py::arg("upper") = 0.0,
        py::arg("grid_size") = 30, py::arg("per_column") = true, py::arg("threads") = py::none(),
        py::arg("starts") = method::SearchStarts);

    m.def(
        "bandwidth_scored_by",
        [](const py::handle& y, const py::handle& x, const py::function& loo_fit, const std::string& name,
           double lower, double upper, int grid_size, bool per_column, int starts) {
            const Table ys = ReadTable(y, "the responses"), xs = ReadTable(x, "the predictors");
            const Column& response = OneResponse(ys);
            const method::SearchOptions options = SearchOptionsOf(name, lower, upper, grid_size, per_column, starts);
            CheckDerived(options.method, ys.rows, xs.columns.size());
            // Called from inside the search, where RunSearch has released the GIL, so it is taken
            // again before the Python function is called and given back on return. The captured
            // tables stay alive because the search finishes within this call.
            const method::ScoreFunction score = [&](const std::vector<double>& bandwidths) {
                py::gil_scoped_acquire locked;
                const Table fit = ReadTable(loo_fit(VectorArray(bandwidths)), "the leave-one-out fit");
                // Checked for every candidate, since loo_fit is the caller's code and may return
                // another shape at another bandwidth. An array (n, 1) passes too, as it reads as
                // one column.
                if (fit.columns.size() != 1 || fit.rows != ys.rows)
                    throw py::value_error("the leave-one-out fit must have shape (n,)");
                return method::LeaveOneOutScore(response, fit.columns[0]);
            };
            const method::SearchResult r = RunSearch(
                [&] { return method::ChooseBandwidthsScoredBy(response, xs.columns, options, score, Interrupted); });
            return ResultOf(r, response, xs.columns, options.method);
        },
        py::arg("y"), py::arg("X"), py::arg("loo_fit"), py::arg("method") = "constant", py::arg("lower") = 0.0,
        py::arg("upper") = 0.0, py::arg("grid_size") = 30, py::arg("per_column") = true,
        py::arg("starts") = method::SearchStarts,
        "bandwidth() with each candidate's leave-one-out fit from loo_fit(bandwidths) (an array (n,)): the same "
        "search, whatever computes the fits.");

    m.def(
        "loo_fit_rows",
        [](const py::handle& y, const py::handle& x, const py::handle& bandwidth, std::int64_t first,
           std::int64_t last, const std::string& name) {
            const Problem p = ReadProblem(y, x, bandwidth, name);
            // Checked before the casts to 32 bits below, so both values are already within the
            // table's rows. An empty range, first equal to last, passes this check.
            if (first < 0 || first > last || last > p.y.rows)
                throw py::value_error("the rows to fit run from the first to the last, within the table");
            // The result holds only the rows asked for, counted from 0: first = 8 and last = 20
            // give 12 values, the first of them for row 8. The whole table is still read, because
            // the other rows are the training data of each fitted one.
            return EachResponse(p.y, last - first, [&](const Column& column) {
                return method::LeaveOneOutFitRows(p.chosen, column, p.x.columns, p.bandwidths,
                                                  static_cast<std::int32_t>(first), static_cast<std::int32_t>(last));
            });
        },
        py::arg("y"), py::arg("X"), py::arg("bandwidth"), py::arg("first"), py::arg("last"),
        py::arg("method") = "constant",
        "Rows [first, last) of loo_fit, on the calling thread: the bits of those rows of the whole fit.");

    m.def(
        "row_ranges",
        [](std::int64_t n, int parts) {
            // The bound comes before the narrowing to 32 bits, where a larger count could change
            // its value. A count of 0 gives an empty list, and parts below 1 count as 1. For
            // example, n = 20 with 3 parts gives [(0, 8), (8, 20)], pairs that loo_fit_rows takes
            // as first and last.
            if (n < 0 || n > gavrel::MaxWorkingDoubles) throw py::value_error("the row count is out of range");
            return method::RowRanges(static_cast<std::int32_t>(n), parts);
        },
        py::arg("n"), py::arg("parts"), "The split of rows [0, n) into at most `parts` consecutive ranges.");
}
