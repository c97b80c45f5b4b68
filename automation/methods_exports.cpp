// The exports of GavrelMethods.dll and its entry routine.
//
// Every export runs one fixed pipeline: resolve its VARIANT arguments in argument
// order, read the options, take n from responses and d from predictors, check every
// shape, that every table can be read and every working array is small enough, read
// the tables into columns, run one function of the method library, and build the
// result array. A failure at any step gives a sheet error instead of the array
// (#VALUE! for a bad argument, #NUM! for a working array over MaxWorkingDoubles
// doubles, exhausted memory, or the numeric failures each banner names); nothing else
// reaches the caller: no C++ exception leaves an export. The arithmetic is the method
// library's; nothing here computes.
//
// The floating-point controls are the host's, untouched: the method library's arithmetic
// is SSE2 and its log and exp its own, so they give the same bits under any x87 control
// word.
//
// Ownership: every object argument carries one reference, which resolution releases;
// the values fetched from objects are cleared before the export returns. The caller's
// own VARIANTs and arrays are only read. The result belongs to the caller.
#include "methods_exports.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "band.hpp"
#include "bandwidth.hpp"
#include "bandwidth_search.hpp"
#include "boundary.hpp"
#include "columns.hpp"
#include "factor_columns.hpp"
#include "local_linear.hpp"
#include "loo_score.hpp"
#include "marshalling.hpp"
#include "missing_cells.hpp"
#include "missing_rows.hpp"
#include "options.hpp"
#include "regression.hpp"
#include "slope.hpp"

#ifndef GAVREL_VERSION
#error "GAVREL_VERSION (the project's version, a string) must be defined by the build"
#endif
#define GAVREL_WIDE(text) L"" text

namespace {

using gavrel::Matrix;
using gavrel::automation::CheckReadable;
using gavrel::automation::Deliver;
using gavrel::automation::Guarded;
using gavrel::automation::MaxWorkingDoubles;
using gavrel::automation::MethodOptions;
using gavrel::automation::Outcome;
using gavrel::automation::ReadOptions;
using gavrel::automation::ReadWholeTable;
using gavrel::automation::ResultOf;
using gavrel::automation::ResultWithOmittedRows;
using gavrel::automation::SheetError;
using gavrel::automation::WorkersFor;
using gavrel::automation::Table;
using gavrel::automation::TableShape;
using gavrel::automation::Worse;
namespace method = gavrel::method;
using method::Column;

// An argument resolved as Gavrel.dll's CheckAndRetVariant resolves it.
VARIANT* __stdcall ResolveObject(VARIANT* result, VARIANT v) {
    const bool fetched = V_VT(&v) == VT_DISPATCH;
    return Deliver(result, Guarded([&] { return gavrel::automation::ResolveArgument(v); }), fetched);
}
using ResolvedArgument = gavrel::automation::ResolvedArgument<ResolveObject>;

// ---- Tables ---------------------------------------------------------------------------

// Rows x cols readable from `table`, as Outcome; Value when the table is not exactly
// that size.
Outcome CheckExact(const Table& table, std::int64_t rows, std::int64_t cols) {
    if (table.rows != rows || table.cols != cols) return Outcome::Value;
    return CheckReadable(table, rows, cols);
}

// Where a call marks its missing rows: nowhere unless the option "missing" is "omit".
std::vector<bool>* MissingMarks(const MethodOptions& options, std::vector<bool>& marks, std::int64_t rows) {
    if (options.missing != method::MissingValues::Omit) return nullptr;
    marks.assign(static_cast<std::size_t>(rows), false);
    return &marks;
}

// The working array of the linear method's derived columns at `rows` evaluated rows, and
// for slopes (`slopes`) the constant method's 1 + 2d averaged columns.
Outcome CheckDerived(method::Method chosen, std::int64_t rows, std::int64_t d, bool slopes = false) {
    if (chosen != method::Method::Linear)
        return slopes && rows * (1 + 2 * d) > MaxWorkingDoubles ? Outcome::Num : Outcome::Ok;
    if (d > method::MaxLinearPredictors) return Outcome::Value;
    return rows * method::DerivedColumnCount(static_cast<int>(d)) > MaxWorkingDoubles ? Outcome::Num : Outcome::Ok;
}

// The working array of a band's replicate columns at the n training rows.
Outcome CheckBandColumns(method::Method chosen, std::int64_t n, std::int64_t d, int replicates) {
    if (chosen == method::Method::Linear && d > method::MaxLinearPredictors) return Outcome::Value;
    return n * method::BandResponseColumns(chosen, d, replicates) > MaxWorkingDoubles ? Outcome::Num : Outcome::Ok;
}

// What one call of the fits, the prediction or the CV score reads.
struct Problem {
    Column y;
    std::vector<Column> x;
    std::vector<double> bandwidths;
    std::vector<Column> points;
    MethodOptions options;
    method::RowSelection training, at_points;  // the rows of the tables used; y, x, points hold only those
    method::PredictorLevels levels;            // with "factors"
};

// The bandwidth argument's shape for d columns: one cell, or d in a row or a column.
Outcome BandwidthShape(const Table& h, std::int64_t d) {
    if (h.rows == 1 && h.cols == 1) return Outcome::Ok;
    if ((h.rows == 1 && h.cols == d) || (h.cols == 1 && h.rows == d)) return Outcome::Ok;
    return Outcome::Value;
}

// d bandwidths from the read argument (one number used for every column); Num for a
// bandwidth that is not positive. With factors (`levels`) one per column (else Value),
// a factor's its rho: Num outside [0, 1].
Outcome BandwidthsOf(const Matrix& h, std::int64_t d, const method::PredictorLevels& levels,
                     std::vector<double>& bandwidths) {
    if (method::HasFactors(levels) && static_cast<std::int64_t>(h.values.size()) != d) return Outcome::Value;
    bandwidths.assign(static_cast<std::size_t>(d), h.values[0]);
    if (h.values.size() > 1) bandwidths = h.values;
    for (std::size_t c = 0; c < bandwidths.size(); ++c) {
        const double b = bandwidths[c];
        const bool factor = c < levels.size() && levels[c] > 0;
        if (factor ? !(b >= 0 && b <= 1) : !(b > 0)) return Outcome::Num;
    }
    return Outcome::Ok;
}

// Resolves and reads responses, predictors, bandwidth, points (when given) and the
// options (the method, and the names in `accepted` too); `min_rows` is the least n the
// export scores (#NUM! below it); `slopes` counts the slopes' working arrays.
Outcome ReadProblem(VARIANT& responses, VARIANT& predictors, VARIANT& bandwidth, VARIANT* points,
                    VARIANT& options, unsigned accepted, std::int64_t min_rows, Problem& problem,
                    bool slopes = false) {
    Table y, x, h, p;
    Outcome outcome = Worse(TableShape(responses, y), TableShape(predictors, x));
    outcome = Worse(outcome, TableShape(bandwidth, h));
    if (points != nullptr) outcome = Worse(outcome, TableShape(*points, p));
    outcome = Worse(outcome, ReadOptions(options,
                                         gavrel::automation::MethodOption | gavrel::automation::FactorsOption |
                                             gavrel::automation::MissingOption | accepted,
                                         problem.options));
    if (outcome != Outcome::Ok) return outcome;

    const std::int64_t n = y.rows, d = x.cols;
    if (y.cols != 1 || x.rows != n || d < 1 || n < 1) return Outcome::Value;
    outcome = Worse(CheckExact(y, n, 1), CheckExact(x, n, d));
    outcome = Worse(outcome, Worse(BandwidthShape(h, d), CheckReadable(h, h.rows, h.cols)));
    const method::Method chosen = problem.options.search.method;
    outcome = Worse(outcome, CheckDerived(chosen, n, d, slopes));
    if ((accepted & gavrel::automation::ReplicatesOption) != 0)
        outcome = Worse(outcome, CheckBandColumns(chosen, n, d, problem.options.band.replicates));
    if (points != nullptr)
        outcome = Worse(outcome, Worse(CheckExact(p, p.rows, d), CheckDerived(chosen, p.rows, d, slopes)));
    if (outcome != Outcome::Ok) return outcome;

    Matrix ys, xs, hs, ps;
    gavrel::automation::LevelNames names;
    std::vector<bool> missing(static_cast<std::size_t>(n)), missing_points(static_cast<std::size_t>(p.rows));
    std::vector<bool>* marks = MissingMarks(problem.options, missing, n);
    outcome = ReadWholeTable(y, ys, marks);
    if (outcome == Outcome::Ok)
        outcome = gavrel::automation::ReadPredictorTable(x, problem.options.factors, xs, problem.levels, names, marks);
    if (outcome == Outcome::Ok) outcome = ReadWholeTable(h, hs);
    if (outcome == Outcome::Ok && points != nullptr)
        outcome = gavrel::automation::ReadPointTable(p, problem.levels, names, ps,
                                                     MissingMarks(problem.options, missing_points, p.rows));
    if (outcome != Outcome::Ok) return outcome;
    outcome = BandwidthsOf(hs, d, problem.levels, problem.bandwidths);
    if (outcome != Outcome::Ok) return outcome;
    problem.training = method::RowsWithout(missing);
    if (problem.training.used_count() < min_rows) return Outcome::Num;

    problem.y = method::Compacted(ys.values, problem.training);
    problem.x = method::Compacted(method::ColumnsOf(xs), problem.training);
    if (points != nullptr) {
        problem.at_points = method::RowsWithout(missing_points);
        problem.points = method::Compacted(method::ColumnsOf(ps), problem.at_points);
    }
    return Outcome::Ok;
}

// The input rows of the points whose level in some factor the training rows lack.
std::vector<int> UnseenInputRows(const Problem& problem) {
    std::vector<int> rows;
    for (int k : method::UnseenRows(problem.points, problem.levels)) rows.push_back(problem.at_points.used[k]);
    return rows;
}

// The factors' columns, counted from 0.
std::vector<int> FactorColumns(const method::PredictorLevels& levels) {
    std::vector<int> columns;
    for (std::size_t c = 0; c < levels.size(); ++c)
        if (levels[c] > 0) columns.push_back(static_cast<int>(c));
    return columns;
}

enum class Fit { InSample, LeaveOneOut };

VARIANT FitRows(VARIANT& responses, VARIANT& predictors, VARIANT& bandwidth, VARIANT& options, Fit fit) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_bandwidth(bandwidth);
    const ResolvedArgument resolved_options(options);
    Problem problem;
    const bool loo = fit == Fit::LeaveOneOut;
    const Outcome outcome = ReadProblem(responses, predictors, bandwidth, nullptr, options,
                                        loo ? gavrel::automation::ThreadsOption : 0u, loo ? 2 : 1, problem);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const method::Method chosen = problem.options.search.method;
    return ResultWithOmittedRows({loo ? method::LeaveOneOutFit(chosen, problem.y, problem.x, problem.bandwidths,
                                                               WorkersFor(problem.options), problem.levels)
                                      : method::InSampleFit(chosen, problem.y, problem.x, problem.bandwidths,
                                                            problem.levels)},
                                 problem.training);
}

VARIANT PredictPoints(VARIANT& responses, VARIANT& predictors, VARIANT& bandwidth, VARIANT& points, VARIANT& options) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_bandwidth(bandwidth);
    const ResolvedArgument resolved_points(points);
    const ResolvedArgument resolved_options(options);
    Problem problem;
    const Outcome outcome = ReadProblem(responses, predictors, bandwidth, &points, options, 0u, 1, problem);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const Column predicted = method::PredictionAt(problem.options.search.method, problem.y, problem.x,
                                                  problem.bandwidths, problem.points, problem.levels);
    return gavrel::automation::WithNotAvailable(ResultWithOmittedRows({predicted}, problem.at_points),
                                                UnseenInputRows(problem), {});
}

VARIANT ScoreBandwidths(VARIANT& responses, VARIANT& predictors, VARIANT& bandwidth, VARIANT& options) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_bandwidth(bandwidth);
    const ResolvedArgument resolved_options(options);
    Problem problem;
    const Outcome outcome =
        ReadProblem(responses, predictors, bandwidth, nullptr, options, gavrel::automation::ThreadsOption, 2, problem);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const method::Score score = method::CvScore(problem.options.search.method, problem.y, problem.x,
                                                problem.bandwidths, WorkersFor(problem.options), problem.levels);
    Matrix result(1, 1);
    result.at(0, 0) = score.scored ? score.value : gavrel::CanonicalNaN;
    return ResultOf(result);
}

// ---- The search and the grid ----------------------------------------------------------

// The slopes at the training rows (points Empty or missing) or at the points, one
// column per predictor.
VARIANT SlopesOf(VARIANT& responses, VARIANT& predictors, VARIANT& bandwidth, VARIANT& points, VARIANT& options) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_bandwidth(bandwidth);
    const ResolvedArgument resolved_points(points);
    const ResolvedArgument resolved_options(options);
    const bool at_rows = gavrel::automation::ArgumentNotGiven(points);
    Problem problem;
    const Outcome outcome =
        ReadProblem(responses, predictors, bandwidth, at_rows ? nullptr : &points, options, 0u, 1, problem, true);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const method::Method chosen = problem.options.search.method;
    const std::vector<Column> slopes =
        at_rows ? method::SlopesInSample(chosen, problem.y, problem.x, problem.bandwidths, problem.levels)
                : method::SlopesAt(chosen, problem.y, problem.x, problem.bandwidths, problem.points, problem.levels);
    return gavrel::automation::WithNotAvailable(
        ResultWithOmittedRows(slopes, at_rows ? problem.training : problem.at_points),
        at_rows ? std::vector<int>{} : UnseenInputRows(problem), FactorColumns(problem.levels));
}

// What the search and the grid read: responses, predictors and the options.
struct SearchProblem {
    Column y;
    std::vector<Column> x;
    MethodOptions options;
    method::PredictorLevels levels;  // with "factors"
};

Outcome ReadSearchProblem(VARIANT& responses, VARIANT& predictors, VARIANT& options, unsigned accepted,
                          SearchProblem& problem) {
    Table y, x;
    Outcome outcome = Worse(Worse(TableShape(responses, y), TableShape(predictors, x)),
                            ReadOptions(options, accepted | gavrel::automation::MissingOption, problem.options));
    if (outcome != Outcome::Ok) return outcome;
    const std::int64_t n = y.rows, d = x.cols;
    if (y.cols != 1 || x.rows != n || d < 1) return Outcome::Value;
    outcome = Worse(Worse(CheckExact(y, n, 1), CheckExact(x, n, d)), CheckDerived(problem.options.search.method, n, d));
    if (outcome != Outcome::Ok) return outcome;
    Matrix ys, xs;
    gavrel::automation::LevelNames names;
    std::vector<bool> missing(static_cast<std::size_t>(n));
    std::vector<bool>* marks = MissingMarks(problem.options, missing, n);
    outcome = ReadWholeTable(y, ys, marks);
    if (outcome == Outcome::Ok)
        outcome = gavrel::automation::ReadPredictorTable(x, problem.options.factors, xs, problem.levels, names, marks);
    if (outcome != Outcome::Ok) return outcome;
    const method::RowSelection used = method::RowsWithout(missing);
    problem.y = method::Compacted(ys.values, used);
    problem.x = method::Compacted(method::ColumnsOf(xs), used);
    return problem.y.size() < 3 ? Outcome::Value : Outcome::Ok;
}

double ScoreCell(const method::Score& score) { return score.scored ? score.value : gavrel::CanonicalNaN; }

double StatusOf(const method::Candidate& candidate) {
    if (candidate.score.scored) return GAVREL_CANDIDATE_SCORED;
    return candidate.extreme_responses ? GAVREL_CANDIDATE_UNSCORED_RESPONSES : GAVREL_CANDIDATE_UNSCORED;
}

// One row per candidate: stage, h_1..h_d, status, score, chosen.
Matrix TraceRows(const std::vector<method::Candidate>& trace, int chosen, std::int32_t d) {
    Matrix rows(static_cast<std::int32_t>(trace.size()), d + 4);
    for (std::int32_t r = 0; r < rows.rows; ++r) {
        const method::Candidate& candidate = trace[r];
        rows.at(r, 0) = static_cast<double>(static_cast<int>(candidate.stage));
        for (std::int32_t c = 0; c < d; ++c) rows.at(r, 1 + c) = candidate.bandwidths[c];
        rows.at(r, d + 1) = StatusOf(candidate);
        rows.at(r, d + 2) = ScoreCell(candidate.score);
        rows.at(r, d + 3) = r == chosen ? 1.0 : 0.0;
    }
    return rows;
}

VARIANT SearchBandwidths(VARIANT& responses, VARIANT& predictors, GavrelProgress progress, void* context,
                         VARIANT& options) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_options(options);
    using namespace gavrel::automation;
    SearchProblem problem;
    const Outcome outcome = ReadSearchProblem(
        responses, predictors, options,
        MethodOption | LowerOption | UpperOption | GridSizeOption | PerColumnOption | TraceOption | ThreadsOption |
            FactorsOption,
        problem);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const auto d = static_cast<std::int32_t>(problem.x.size());

    std::function<bool(const method::Progress&)> report;
    if (progress != nullptr)
        report = [&](const method::Progress& now) {
            const bool scored = now.best.scored;
            const int answer = progress(context, static_cast<int>(now.stage), now.calls, now.budget,
                                        scored ? now.best.value : gavrel::CanonicalNaN,
                                        scored ? now.best_bandwidths.data() : nullptr, d);
            return answer != 0;
        };
    const method::SearchResult found = method::ChooseBandwidths(problem.y, problem.x, problem.options.search, report,
                                                                WorkersFor(problem.options), problem.levels);
    if (problem.options.trace) {
        if (static_cast<std::int64_t>(found.trace.size()) * (d + 4) > MaxWorkingDoubles) return SheetError(Outcome::Num);
        return ResultOf(TraceRows(found.trace, found.chosen, d));
    }
    if (found.chosen < 0) return SheetError(Outcome::Num);
    Matrix row(1, d);
    row.values = found.bandwidths;
    return ResultOf(row);
}

VARIANT ScoreGrid(VARIANT& responses, VARIANT& predictors, VARIANT& options) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_options(options);
    using namespace gavrel::automation;
    SearchProblem problem;
    const Outcome outcome = ReadSearchProblem(
        responses, predictors, options,
        MethodOption | LowerOption | UpperOption | GridSizeOption | ThreadsOption | FactorsOption, problem);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const auto d = static_cast<std::int32_t>(problem.x.size());
    if (static_cast<std::int64_t>(problem.options.search.grid_size) * (d + 1) > MaxWorkingDoubles)
        return SheetError(Outcome::Num);
    const method::CvGridResult grid =
        method::CvGrid(problem.y, problem.x, problem.options.search, WorkersFor(problem.options), problem.levels);
    Matrix rows(static_cast<std::int32_t>(grid.scores.size()), d + 1);
    for (std::int32_t r = 0; r < rows.rows; ++r) {
        for (std::int32_t c = 0; c < d; ++c) rows.at(r, c) = grid.bandwidths[r][c];
        rows.at(r, d) = ScoreCell(grid.scores[r]);
    }
    return ResultOf(rows);
}

// ---- The band ---------------------------------------------------------------------------

VARIANT BandOfFit(VARIANT& responses, VARIANT& predictors, VARIANT& bandwidth, VARIANT& points, VARIANT& options) {
    const ResolvedArgument resolved_responses(responses);
    const ResolvedArgument resolved_predictors(predictors);
    const ResolvedArgument resolved_bandwidth(bandwidth);
    const ResolvedArgument resolved_points(points);
    const ResolvedArgument resolved_options(options);
    using namespace gavrel::automation;
    const bool at_rows = ArgumentNotGiven(points);
    Problem problem;
    const Outcome outcome = ReadProblem(responses, predictors, bandwidth, at_rows ? nullptr : &points, options,
                                        LevelOption | ReplicatesOption | SeedOption | ThreadsOption, 1, problem);
    if (outcome != Outcome::Ok) return SheetError(outcome);
    const method::Method chosen = problem.options.search.method;
    const method::BandOptions& band_options = problem.options.band;
    const method::Band band =
        at_rows ? method::BandAtRows(chosen, problem.y, problem.x, problem.bandwidths, band_options,
                                     WorkersFor(problem.options), problem.levels)
                : method::BandAtPoints(chosen, problem.y, problem.x, problem.bandwidths, problem.points, band_options,
                                       WorkersFor(problem.options), problem.levels);
    const VARIANT bounds = ResultWithOmittedRows({band.lower, band.upper}, at_rows ? problem.training : problem.at_points);
    return WithNotAvailable(bounds, at_rows ? std::vector<int>{} : UnseenInputRows(problem), {});
}

// ---- The version ----------------------------------------------------------------------

// A 1 x 2 array: the version as text, the frames' revision as VT_I4.
VARIANT VersionArray() {
    SAFEARRAYBOUND bounds[2] = {{1, 1}, {2, 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (array == nullptr) return SheetError(Outcome::Num);
    VARIANT cell;
    VariantInit(&cell);
    V_VT(&cell) = VT_BSTR;
    V_BSTR(&cell) = SysAllocString(GAVREL_WIDE(GAVREL_VERSION));
    LONG first[2] = {1, 1}, second[2] = {1, 2};
    HRESULT hr = V_BSTR(&cell) != nullptr ? SafeArrayPutElement(array, first, &cell) : E_OUTOFMEMORY;
    VariantClear(&cell);
    V_VT(&cell) = VT_I4;
    V_I4(&cell) = GAVREL_METHODS_FRAMES;
    if (SUCCEEDED(hr)) hr = SafeArrayPutElement(array, second, &cell);
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return SheetError(Outcome::Num);
    }
    VARIANT result;
    VariantInit(&result);
    V_VT(&result) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&result) = array;
    return result;
}

}  // namespace

// The arguments of every export below, where they are named:
//   result     [out] the caller's VARIANT for the result (the hidden result pointer);
//                    returned.
//   responses  [in]  table of n rows and exactly 1 column (n >= 1).
//   predictors [in]  table of exactly n rows and d >= 1 columns.
//   bandwidth  [in]  one number, used for every column, or d numbers in a row or a
//                    column: h_1..h_d. A bandwidth that is not positive, or NaN, is
//                    #NUM! (once every table has been read); any other count #VALUE!.
//   options    [in]  Empty, missing, or name/value pairs (methods_exports.hpp); each
//                    export names the ones it takes, any other is #VALUE!.
// Tables are what Gavrel.dll takes: 2-D arrays of Variant or Double of any bounds,
// by value or by reference, ranges (their "Value" is taken), 1-D arrays (one column),
// and single numbers (1 x 1). With "factors", the predictors' and the points' factor
// columns hold levels (methods_exports.hpp). Every other cell must be a number (an
// empty, text, boolean or error cell is #VALUE!), except a missing cell under "missing"
// "omit", in a numeric or a factor column, whose row becomes #N/A in a result of a row
// per input row and is left out of the rest. Objects are resolved in argument order, options included
// (a range of two columns gives its pairs). The arguments are only read.
// "method" "linear" with d > 10 (the linear method's most columns) is #VALUE!.
// #NUM! also for a working array over 268,435,455 doubles (the tables, and for the
// linear method its 1 + 2d + d(d+1)/2 derived columns at every evaluated row), and
// for exhausted memory. Results are arrays of VT_R8 VARIANTs, bounds from 1; NaN
// (which the VBA module shows as #NUM!) is the fit of a row with no other row within
// the kernel's reach or, for the linear method, a flagged row.

// GavrelMethodVersion (ordinal 1)
//   result [out] as above.
//   Success: a 1 x 2 array: (1,1) the module's version as text (VT_BSTR, the version
//   of its version resource), (1,2) the revision of the other exports' frames,
//   GAVREL_METHODS_FRAMES, as VT_I4. This frame never changes: a host checks it at
//   load and calls nothing else when the revision is not its own.
//   #NUM!: memory exhausted.
//   VBA: Declare PtrSafe Function GavrelMethodVersion Lib "GavrelMethods.dll" () As Variant
VARIANT* __stdcall GavrelMethodVersion(VARIANT* result) {
    return Deliver(result, Guarded([] { return VersionArray(); }));
}

// GavrelMethodFit (ordinal 2)
//   result, responses, predictors, bandwidth: as above.
//   options: "method", "missing", "factors".
//   Success: an n x 1 array, the in-sample fit at every row: the constant method
//   (Nadaraya-Watson, the bandwidths given per column by scaling the predictors) or
//   the local-linear method.
//   #VALUE!, #NUM!: as above.
//   VBA: Declare PtrSafe Function GavrelMethodFit Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal bandwidth As Variant, ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodFit(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT bandwidth,
                                   VARIANT options) {
    return Deliver(result, Guarded([&] {
                       return FitRows(responses, predictors, bandwidth, options, Fit::InSample);
                   }));
}

// GavrelMethodLooFit (ordinal 3)
//   As GavrelMethodFit, but the fit at each row leaves that row out (leave-one-out).
//   options: "method", "threads", "missing", "factors".
//   #NUM! also for n < 2.
//   VBA: Declare PtrSafe Function GavrelMethodLooFit Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal bandwidth As Variant, ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodLooFit(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT bandwidth,
                                      VARIANT options) {
    return Deliver(result, Guarded([&] {
                       return FitRows(responses, predictors, bandwidth, options, Fit::LeaveOneOut);
                   }));
}

// GavrelMethodPredict (ordinal 4)
//   result, responses, predictors, bandwidth: as above.
//   points  [in] table of m rows and exactly d columns (else #VALUE!), the points in
//                the predictors' units.
//   options: "method", "missing", "factors".
//   Success: an m x 1 array, the prediction at every point (m = 0: no rows); with
//   "missing" "omit", #N/A at a point row with a missing cell.
//   #VALUE!, #NUM!: as above.
//   VBA: Declare PtrSafe Function GavrelMethodPredict Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal bandwidth As Variant, ByVal points As Variant, _
//            ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodPredict(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT bandwidth,
                                       VARIANT points, VARIANT options) {
    return Deliver(result, Guarded([&] {
                       return PredictPoints(responses, predictors, bandwidth, points, options);
                   }));
}

// GavrelMethodCvScore (ordinal 5)
//   result, responses, predictors, bandwidth: as above.
//   options: "method", "threads", "missing", "factors".
//   Success: a 1 x 1 array, the mean squared leave-one-out error at the bandwidths;
//   NaN when unscored (some row's leave-one-out fit, or the score, not finite).
//   #NUM! also for n < 2. #VALUE!, #NUM!: as above.
//   VBA: Declare PtrSafe Function GavrelMethodCvScore Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal bandwidth As Variant, ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodCvScore(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT bandwidth,
                                       VARIANT options) {
    return Deliver(result, Guarded([&] {
                       return ScoreBandwidths(responses, predictors, bandwidth, options);
                   }));
}

// GavrelMethodBandwidth (ordinal 6)
//   result, responses, predictors: as above.
//   progress [in] null, or called on the calling thread after each candidate
//                 (GavrelProgress), with the host's own floating-point controls; a
//                 non-zero return cancels the search: #VALUE!, nothing else changed.
//   context  [in] passed to progress as it is.
//   options: "lower", "upper" (column 1's bandwidth at the grid's ends), "gridSize",
//            "perColumn", "method", "trace", "threads", "missing",
//            "factors".
//   Success without trace: a 1 x d row, the chosen bandwidths h_1..h_d.
//   Success with trace TRUE: one row per candidate in the order scored, d + 4
//   columns: stage (GAVREL_STAGE_*), h_1..h_d, status (GAVREL_CANDIDATE_*), score
//   (NaN when unscored), chosen (1 on the chosen row, else 0). Returned even when no
//   candidate is scored; then no row is chosen.
//   #VALUE!: n < 3, a constant predictor column, cancelled, bounds whose grid of
//   factors (bandwidths over column 1's spread) has an end or a ratio of its ends beyond
//   the largest double; as above.
//   #NUM!: without trace, no candidate scored; with trace, rows x (d + 4) over the
//   working-array limit; as above.
//   VBA (progress and context 0): Declare PtrSafe Function GavrelMethodBandwidth _
//            Lib "GavrelMethods.dll" (ByVal responses As Variant, _
//            ByVal predictors As Variant, ByVal progress As LongPtr, _
//            ByVal context As LongPtr, ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodBandwidth(VARIANT* result, VARIANT responses, VARIANT predictors,
                                         GavrelProgress progress, void* context, VARIANT options) {
    return Deliver(result, Guarded([&] {
                       return SearchBandwidths(responses, predictors, progress, context, options);
                   }));
}

// GavrelMethodCvGrid (ordinal 7)
//   result, responses, predictors: as above.
//   options: "lower", "upper", "gridSize", "method", "threads", "missing", "factors".
//   Success: a gridSize x (d + 1) array, one row per grid point in increasing order:
//   its bandwidths h_1..h_d (the common factor times each column's spread) and its CV
//   score (NaN when unscored).
//   #VALUE!: n < 3, a constant predictor column, bounds as for GavrelMethodBandwidth;
//   as above.
//   #NUM!: gridSize x (d + 1) over the working-array limit, before any scoring; as above.
//   VBA: Declare PtrSafe Function GavrelMethodCvGrid Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodCvGrid(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT options) {
    return Deliver(result,
                   Guarded([&] { return ScoreGrid(responses, predictors, options); }));
}

// GavrelMethodSlope (ordinal 9)
//   result, responses, predictors, bandwidth: as above. responses is one column, as for
//   every export here: the slopes of several responses take one call each.
//   points  [in] Empty or missing: the slopes at the training rows (the fit from all
//                rows); else a table of m rows and exactly d columns (else #VALUE!), the
//                points in the predictors' units.
//   options: "method", "missing", "factors".
//   Success: an n x d (or m x d) array, column k the slope dm/dx_k at each row, in the
//   response's units per unit of predictor k: for the constant method the exact
//   derivative of its estimate, (E_w[x_k y] - E_w[x_k] E_w[y]) / h_k^2 in weighted means
//   at the point; for the linear method the slope of the local line (not the derivative
//   of the fitted curve). NaN in every column of a row where the fit has none (no
//   training row within reach; a flagged row). No leave-one-out form. A factor's column
//   is #N/A in every row (a factor has no slope; the others' slopes are taken with its
//   weights), and so is every column of a point whose level the training rows lack.
//   #VALUE!, #NUM!: as above; #NUM! also for the constant method's 1 + 2d averaged
//   columns at n (or m) rows over the working-array limit.
//   VBA: Declare PtrSafe Function GavrelMethodSlope Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal bandwidth As Variant, ByVal points As Variant, _
//            ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodSlope(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT bandwidth,
                                     VARIANT points, VARIANT options) {
    return Deliver(result, Guarded([&] { return SlopesOf(responses, predictors, bandwidth, points, options); }));
}

// GavrelMethodBand (ordinal 8)
//   result, responses, predictors, bandwidth: as above (responses one column, as for
//   every export here).
//   points  [in] Empty or missing: the band at the n training rows; else a table of m
//                rows and exactly d columns (else #VALUE!), in the predictors' units.
//   options: "method", "level", "replicates", "seed", "threads", "missing", "factors"
//            (methods_exports.hpp).
//   Success: an m x 2 array (n x 2 at the rows): column 1 the lower bound, column 2
//   the upper bound of the pointwise band at each row, the wild bootstrap band of the
//   residuals (method/band.hpp) for the smoothed curve at these bandwidths. NaN bounds
//   where the fit itself is NaN (no training row within reach, a flagged row). #N/A in
//   both columns of a point whose level the training rows lack.
//   #VALUE!, #NUM!: as above; #NUM! also when n times the replicates' columns (1 + B
//   for the constant method, 1 + 2d + d(d+1)/2 + B (1 + d) for the linear one) exceeds
//   the working-array limit.
//   VBA: Declare PtrSafe Function GavrelMethodBand Lib "GavrelMethods.dll" ( _
//            ByVal responses As Variant, ByVal predictors As Variant, _
//            ByVal bandwidth As Variant, ByVal points As Variant, _
//            ByVal options As Variant) As Variant
VARIANT* __stdcall GavrelMethodBand(VARIANT* result, VARIANT responses, VARIANT predictors, VARIANT bandwidth,
                                    VARIANT points, VARIANT options) {
    return Deliver(result, Guarded([&] { return BandOfFit(responses, predictors, bandwidth, points, options); }));
}

// The module initialises nothing and tears nothing down.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
