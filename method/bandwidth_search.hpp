// The bandwidth search: the least leave-one-out CV score over the bandwidths h_1..h_d,
// the scoring left to a callable (LeaveOneOutScorer of loo_score.hpp on the core, or a
// host's calls of Gavrel_Cross; both give the same bits).
//
// 1. Grid. The factors t of GeometricGrid, each scored at h_c = t * s_c (bandwidth.hpp).
// 2. Refinement. Golden-section search on log t between the best grid point's
//    neighbours (or, at an end of the grid, between that end and its neighbour), until
//    the bracket is narrower than RefineTolerance in log t (a ratio of about 1 + 1e-4).
// 3. Per column (d > 1). Cyclic coordinate search over log h_1..log h_d from step 2's
//    point. In the first sweep each coordinate gets a scan of 5 points spaced a factor
//    sqrt(3) apart (a factor 3 either way), extended while its best point is at the scan's
//    end, then golden section around that best point; later sweeps bracket each
//    coordinate by a factor LaterBracket either way. Both refine to SweepTolerance in log
//    h. It stops after a sweep that lowers the score by less than SweepImprovement
//    relative, or when the search as a whole has scored CallsPerColumn * d candidates
//    (grid and refinement included; a larger grid leaves fewer for the sweeps).
//
// The local-linear method. A very large bandwidth is legitimate there: the fit is then
// linear in that column. So when the first sweep's scan still has its best point at its
// upper end after its extensions, it widens upward by factors of 10 while the score still
// falls, up to LinearWidest times the column's spread, and refines between the best
// point's neighbours on that coarser scan; a column whose score still falls at
// LinearWidest * s_c keeps that bandwidth, and later sweeps leave it alone (its score
// changes there as 1/h^2, by amounts of the order of rounding). Later sweeps keep every
// bandwidth within LinearWidest * s_c.
//
// 4. Corners (the local-linear method, per column, d > 1). Its CV surface has a basin for
//    each set of columns that are in effect linear, and step 3 from one start finds one
//    of them. So after step 3 the search scores the corners of step 2's point: a subset
//    of the columns at LinearWidest * s_c, the others at t * s_c. For d <= AllCornersUpTo
//    that is every non-empty subset (2^d - 1 candidates); beyond, a greedy order: each
//    round scores every local column made linear in turn and keeps the best, while that
//    lowers the score (at most d (d + 1) / 2 candidates). The best `starts` - 1 corners
//    (SearchStarts - 1 by default; ties: the one scored first) are refined as in step 3,
//    except that a column starting at its widest is scanned downward by factors of 10
//    while the score falls (it stays linear when the first step down is no better). The
//    result is the least score of step 3 and of these, the earlier on a tie, so it is
//    never worse than step 3's alone. Each refined corner has CallsPerColumn * d calls of
//    its own: the budget is step 3's plus MostCorners(d) plus (starts - 1) * CallsPerColumn
//    * d. With starts = 1 the search is steps 1 to 3 alone. The constant method has no
//    corners. Nothing else differs between the methods.
//
// A candidate is unscored when some row's leave-one-out fit, or the score itself, is not
// finite. Unscored candidates lose to every scored one and are never chosen; nothing
// rests on infinite or NaN arithmetic. Every decision compares scores with <, so the
// search is deterministic: the same data give the same calls in the same order.
#ifndef GAVREL_METHOD_BANDWIDTH_SEARCH_HPP
#define GAVREL_METHOD_BANDWIDTH_SEARCH_HPP

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bandwidth.hpp"
#include "factors.hpp"
#include "workers.hpp"

namespace gavrel::method {

// Width of the refinement's final bracket, in log t.
constexpr double RefineTolerance = 1e-4;
// The first sweep's scan: points spaced ScanStep apart in log h, ScanPoints of them
// centred on the current bandwidth, extended by at most MaxScanExtensions points.
constexpr int ScanPoints = 5;
constexpr double ScanStep = 0.54930614433405489;  // log(3) / 2
constexpr int MaxScanExtensions = 8;
// Later sweeps' bracket: the current bandwidth divided and multiplied by 1.3.
constexpr double LaterBracket = 0.26236426446749106;  // log(1.3)
// Width of each coordinate's final bracket, in log h.
constexpr double SweepTolerance = 1e-3;
// A sweep that lowers the score by less than this fraction of it ends the search.
constexpr double SweepImprovement = 1e-6;
// The whole search's budget of scored candidates, per predictor column.
constexpr int CallsPerColumn = 100;
// The local-linear method's widening of the first sweep's scan: steps of a factor 10, up
// to LinearWidest times the column's spread.
constexpr double WideningStep = 2.3025850929940457;  // log(10)
constexpr double LinearWidest = 1e4;
// A local-linear fit whose bandwidth for a column exceeds LinearColumnSpread times the
// column's spread is, within its neighbourhoods, a linear function of that column.
constexpr double LinearColumnSpread = 100;
// The starts that the local-linear search refines: step 2's point and the best corners.
constexpr int SearchStarts = 3;
// Up to this many columns every subset of them is a corner; beyond, the greedy order.
constexpr int AllCornersUpTo = 4;

// The estimator whose leave-one-out fits the search scores: Nadaraya-Watson (a local
// constant) or local-linear (local_linear.hpp).
enum class Method { Constant, Linear };

// The CV score of one candidate, or none.
struct Score {
    bool scored = false;
    double value = 0;  // the mean squared leave-one-out error, when scored
    bool extreme_responses = false;  // unscored, and ExtremeResponses held for its fit
};

// a is better than b: scored, and below b unless b is unscored.
bool Better(const Score& a, const Score& b);

// The score of a candidate row of d bandwidths.
using ScoreFunction = std::function<Score(const std::vector<double>& bandwidths)>;

// Scores several candidates at once: `score` gives each candidate's Score, in order, with
// the bits that the ScoreFunction gives it alone, and takes up to `width` of them at a
// time (below 2, or no `score`: the candidates go one by one to the ScoreFunction).
struct BatchScorer {
    int width = 0;
    std::function<std::vector<Score>(const std::vector<std::vector<double>>& candidates)> score;
};

// The mean of (y_i - fit_i)^2 in row order, unscored when a fit or the sum is not finite.
Score ScoreOf(const Column& y, const Column& fit);

// Whether an unscored fit failed through the size of the responses (a fit that is
// infinite rather than NaN, or finite fits whose squared errors overflow) rather than
// through the kernel (a NaN fit: no other row within reach, or kernel values beyond
// the range of a double).
bool ExtremeResponses(const Column& y, const Column& fit);

// The message for a search in which no candidate was scored, naming the cause:
// `extreme_responses` when ExtremeResponses held for some candidate; otherwise kernel
// values beyond the range of a double at every factor tried (its coefficient to the
// power d, from the factors alone, as the core sees the first predictor's spread in
// [1, 2)), or else rows beyond the kernel's reach (for Method::Linear, or with too few
// others within reach to fit a line).
std::string NoScoreMessage(bool extreme_responses, Method method, const std::string& response, const Column& y,
                           const std::vector<std::string>& predictors, const std::vector<double>& spreads,
                           const std::vector<double>& factors);

// The search's steps, as the trace and the progress name them.
// In the trace a search's corners come after its first start's Column candidates, and
// each further start's Column candidates after the corners.
enum class Stage { Grid = 1, Refine = 2, Column = 3, Corner = 4 };

// A candidate as the search scored it.
struct Candidate {
    Stage stage;
    std::vector<double> bandwidths;  // one per predictor column
    Score score;
    bool extreme_responses = false;  // score.extreme_responses
};

// What the search reports after each candidate: the candidate's stage, the candidates
// scored so far (this one included), SearchResult::budget, and the best so far (unscored,
// with no bandwidths, while none is scored).
struct Progress {
    Stage stage;
    int calls;
    int budget;
    Score best;
    std::vector<double> best_bandwidths;
};

// Called after each candidate; returning true cancels the search.
using ProgressFunction = std::function<bool(const Progress&)>;

// The search was cancelled by its progress function; nothing of it is returned.
struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("the bandwidth search was cancelled") {}
};

struct SearchResult {
    std::vector<double> factors;     // the grid
    std::vector<Score> grid_scores;  // one per factor
    int grid_best = -1;              // best grid point; -1 when none is scored (nothing else is set)
    double refined_factor = 0;       // step 2's t
    Score refined_score;
    std::vector<double> bandwidths;  // the result: step 3's, or step 2's t * s_c
    Score score;
    int sweeps = 0;    // coordinate sweeps made, from every start
    int calls = 0;     // candidates scored, the grid's included
    int unscored = 0;  // of them, those unscored
    int budget = 0;    // the most candidates the search may score (SearchBudget)
    int corners = 0;   // of them, corners (step 4)
    int starts = 0;    // the starts refined by coordinate search: step 2's point, then corners
    int start = 0;     // the one whose result was kept (0: step 2's point)
    std::vector<Candidate> trace;  // every candidate scored, in order
    int chosen = -1;  // the first candidate of the trace with the result's bandwidths and score; -1: none scored
};

// The most candidates that a search from one start over `factors` may score: the grid,
// the longest refinement that its brackets allow, and with `per_column` and d > 1 at least
// CallsPerColumn * d in all.
int SingleStartBudget(const std::vector<double>& factors, int d, bool per_column);

// The most corners that step 4 scores for d columns: 2^d - 1, or d (d + 1) / 2 beyond
// AllCornersUpTo.
int MostCorners(int d);

// The most candidates that the search may score: SingleStartBudget, and for the
// local-linear method per column with d > 1 and starts > 1 also MostCorners(d) and
// CallsPerColumn * d for each of starts - 1 refined corners.
int SearchBudget(const std::vector<double>& factors, int d, bool per_column, Method method = Method::Constant,
                 int starts = SearchStarts);

// The search above over `factors` (GeometricGrid) with the columns' spreads s_c; steps 3
// and 4 only when `per_column` and d > 1; the first sweep's widening and the corners only
// for Method::Linear, refining at most `starts` starts (below 2: step 2's point alone).
// `progress`, when given, is called after each candidate, on the calling thread; when
// it returns true the search throws Cancelled.
// Factor columns (`factor_columns`; their spreads are not used). A factor is one
// coordinate, its rho: steps 1 and 2 hold it at HeldRho; step 3 searches it on its logit
// u, rho = RhoOfLogit(u), the first sweep over the grid of u from -FactorLogitEnd to
// FactorLogitEnd FactorLogitStep apart and golden section between the best point's
// neighbours there, later sweeps within LaterBracket either way and within that range;
// step 4 never makes a factor linear.
//
// Where the search scores candidates that do not depend on each other's scores (the
// grid, the first sweep's scan of each column, a factor's first grid of u, a round of
// corners), it gives up to batch.width of them to `batch` at once, and only those that
// it scores one by one as well: the budget leaves them out just the same. Each is then counted, traced and
// reported in turn, in the order of the search one by one, so the result, the trace and
// the progress are the same either way; a cancel takes effect after the batch that the
// cancelling candidate was part of, whose later candidates are dropped unreported.
SearchResult SearchBandwidths(const std::vector<double>& spreads, const std::vector<double>& factors, bool per_column,
                              Method method, const ScoreFunction& score, const ProgressFunction& progress = {},
                              int starts = SearchStarts, const std::vector<bool>& factor_columns = {},
                              const BatchScorer& batch = {});

// What a front end chooses: the grid's ends (bandwidths of column 1, 0 for the default,
// as GridRange takes them), its size, the per-column step, the method and the starts
// refined (1: step 2's point alone, no corners).
struct SearchOptions {
    double lower = 0, upper = 0;
    int grid_size = 30;
    bool per_column = true;
    Method method = Method::Constant;
    int starts = SearchStarts;
};

// The whole search on the data (y and x, d predictor columns of y's rows), scored by
// LeaveOneOutScorer (loo_score.hpp), in batches as wide as its BatchWidth: the
// spreads, GridRange, GeometricGrid and SearchBandwidths. Throws InputError for fewer than 3 rows, a constant predictor
// column, shapes that do not match, bounds that are not positive numbers or not
// increasing, a grid size below 2, fewer than 1 start, or more columns than the method
// takes. With no candidate scored, grid_best and chosen are -1 (NoScoreMessage says
// why). Each candidate's fit splits its rows over `workers`: the same result for any
// count. With factor columns (`levels`, factors.hpp) a bandwidth row holds rho at each
// factor; the grid's bounds and the normal-reference rule are those of the numeric
// columns (the bounds bandwidths of the first numeric one), and InputError when no
// column is numeric.
SearchResult ChooseBandwidths(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
                              const ProgressFunction& progress = {}, const Workers& workers = {},
                              const PredictorLevels& levels = {});

// ChooseBandwidths with the candidates scored by `score` instead (LeaveOneOutScore of
// leave-one-out fits made elsewhere, such as on other machines: the same result), after
// the same checks; `levels` as for ChooseBandwidths (`score` then takes a factor's rho
// in its place).
SearchResult ChooseBandwidthsScoredBy(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
                                      const ScoreFunction& score, const ProgressFunction& progress = {},
                                      const PredictorLevels& levels = {});

// The grid of ChooseBandwidths scored, and nothing more: each grid point's bandwidths
// (t * s_c, d of them) and its score.
struct CvGridResult {
    std::vector<std::vector<double>> bandwidths;
    std::vector<Score> scores;
};
CvGridResult CvGrid(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
                    const Workers& workers = {}, const PredictorLevels& levels = {});

// Whether a bandwidth exceeds LinearColumnSpread times the column's spread.
bool LinearInColumn(double bandwidth, double spread);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_BANDWIDTH_SEARCH_HPP
