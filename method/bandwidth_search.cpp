#include "bandwidth_search.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>

#include "errors.hpp"
#include "factors.hpp"
#include "log_exp.hpp"
#include "loo_score.hpp"

namespace gavrel::method {

namespace {

// The golden ratio's parts: a bracket [x0, x3] has its interior points at C and R of it.
constexpr double GoldenR = 0.6180339887498949;  // (sqrt(5) - 1) / 2
constexpr double GoldenC = 0.3819660112501051;  // 1 - GoldenR

// A point on the line being searched (log t, or one log h_c) with its score.
struct LinePoint {
    double u;
    Score score;
};

// A line through the candidates: the common factor t = e^u times each column's spread
// (`coordinate` -1, `base` the spreads), or the bandwidths `base` with column
// `coordinate`'s replaced by e^u. A factor column (`factor_columns`) holds HeldRho on the
// common line, and on its own line rho = RhoOfLogit(u).
struct Line {
    const std::vector<double>& base;
    int coordinate;
    const std::vector<bool>& factor_columns;
};

bool IsFactorColumn(const std::vector<bool>& factor_columns, int c) {
    return c < static_cast<int>(factor_columns.size()) && factor_columns[c];
}

// A coordinate's bandwidth at u: e^u, or for a factor its rho.
double CoordinateAt(const std::vector<bool>& factor_columns, int c, double u) {
    return IsFactorColumn(factor_columns, c) ? RhoOfLogit(u) : RoundedExp(u);
}

std::vector<double> CommonBandwidths(double t, const std::vector<double>& spreads,
                                     const std::vector<bool>& factor_columns) {
    std::vector<double> h = ColumnBandwidths(t, spreads);
    for (int c = 0; c < static_cast<int>(h.size()); ++c)
        if (IsFactorColumn(factor_columns, c)) h[c] = HeldRho;
    return h;
}

std::vector<double> CandidateOn(const Line& line, double u) {
    if (line.coordinate < 0) return CommonBandwidths(RoundedExp(u), line.base, line.factor_columns);
    std::vector<double> h = line.base;
    h[line.coordinate] = CoordinateAt(line.factor_columns, line.coordinate, u);
    return h;
}

// Scores candidates in `stage`, counting them and the unscored among them, recording
// each in the trace and reporting it to `progress`; throws Cancelled when that asks.
struct Scorer {
    const ScoreFunction& score;
    const ProgressFunction& progress;
    const BatchScorer& batch;
    SearchResult& result;
    Stage stage = Stage::Grid;
    Score best{};  // the best so far, and its bandwidths
    std::vector<double> best_bandwidths{};

    // Counts, traces and reports a candidate scored `s`.
    void Record(const std::vector<double>& bandwidths, const Score& s) {
        result.calls = result.calls + 1;
        if (!s.scored) result.unscored = result.unscored + 1;
        result.trace.push_back({stage, bandwidths, s, s.extreme_responses});
        if (Better(s, best)) {
            best = s;
            best_bandwidths = bandwidths;
        }
        if (progress && progress({stage, result.calls, result.budget, best, best_bandwidths})) throw Cancelled();
    }
    Score operator()(const std::vector<double>& bandwidths) {
        const Score s = score(bandwidths);
        Record(bandwidths, s);
        return s;
    }
    Score At(const Line& line, double u) { return (*this)(CandidateOn(line, u)); }

    // The candidates that the search would score one after another, none depending on
    // another's score, scored batch.width at a time and recorded in order.
    std::vector<Score> Many(const std::vector<std::vector<double>>& candidates) {
        std::vector<Score> scores;
        const std::size_t width = batch.width > 1 && batch.score ? static_cast<std::size_t>(batch.width) : 1;
        for (std::size_t first = 0; first < candidates.size(); first += width) {
            const std::size_t last = std::min(candidates.size(), first + width);
            if (last - first == 1) {
                scores.push_back((*this)(candidates[first]));
                continue;
            }
            const std::vector<std::vector<double>> some(candidates.begin() + first, candidates.begin() + last);
            const std::vector<Score> got = batch.score(some);
            if (got.size() != some.size()) throw std::invalid_argument("a batch's scores are not one per candidate");
            for (std::size_t k = 0; k < some.size(); ++k) {
                Record(some[k], got[k]);
                scores.push_back(got[k]);
            }
        }
        return scores;
    }
    std::vector<Score> ManyAt(const Line& line, const std::vector<double>& u) {
        std::vector<std::vector<double>> candidates;
        for (double v : u) candidates.push_back(CandidateOn(line, v));
        return Many(candidates);
    }
};

// Golden-section search for the least score on [a, b] of `line`, until the bracket is
// narrower than `tolerance` or the calls reach `budget`. `known` is a point already
// scored: when it lies inside (a, b) it is one of the two interior points, the other
// placed in the larger part; otherwise both are new. Returns the better of the last
// interior points, or `known` if that is better still; `known` itself when the budget
// leaves no room for the first new points.
LinePoint GoldenSection(const Line& line, double a, double b, const LinePoint& known, double tolerance, int budget,
                        Scorer& scorer) {
    double x0 = a, x1, x2, x3 = b;
    Score f1, f2;
    const bool inside = known.u > a && known.u < b;
    if (scorer.result.calls > budget - (inside ? 1 : 2)) return known;
    if (inside) {
        if (b - known.u > known.u - a) {
            x1 = known.u;
            f1 = known.score;
            x2 = x1 + GoldenC * (x3 - x1);
            f2 = scorer.At(line, x2);
        } else {
            x2 = known.u;
            f2 = known.score;
            x1 = x2 - GoldenC * (x2 - x0);
            f1 = scorer.At(line, x1);
        }
    } else {
        x1 = x0 + GoldenC * (x3 - x0);
        x2 = x0 + GoldenR * (x3 - x0);
        f1 = scorer.At(line, x1);
        f2 = scorer.At(line, x2);
    }
    while (x3 - x0 > tolerance && scorer.result.calls < budget) {
        if (Better(f2, f1)) {
            x0 = x1;
            x1 = x2;
            f1 = f2;
            x2 = GoldenR * x1 + GoldenC * x3;
            f2 = scorer.At(line, x2);
        } else {
            x3 = x2;
            x2 = x1;
            f2 = f1;
            x1 = GoldenR * x2 + GoldenC * x0;
            f1 = scorer.At(line, x1);
        }
    }
    LinePoint best = Better(f2, f1) ? LinePoint{x2, f2} : LinePoint{x1, f1};
    if (Better(known.score, best.score)) best = known;
    return best;
}

// The first sweep on one coordinate: ScanPoints points ScanStep apart centred on
// `current`, extended on the side of the best one while it is the scan's end (at most
// MaxScanExtensions times). Then, when `top` (a log h) is given and the best point is
// still the upper end, points WideningStep apart above it while each is better than the
// one before, the last at `top`. Golden section between the best point's neighbours on
// the scan; none when the best point is `top` itself: the score was still falling there,
// by amounts that shrink as 1/h^2 towards those of rounding.
LinePoint ScanAndRefine(const Line& line, const LinePoint& current, const double* top, double tolerance, int budget,
                        Scorer& scorer) {
    const int half = ScanPoints / 2;
    LinePoint best = current;
    int best_offset = 0, lowest = -half, highest = half;  // offsets in steps from current.u
    // The scan's points in order, as many as the budget leaves room for.
    std::vector<int> offsets;
    std::vector<double> scan;
    for (int k = -half; k <= half && scorer.result.calls + static_cast<int>(scan.size()) < budget; ++k) {
        if (k == 0) continue;
        offsets.push_back(k);
        scan.push_back(current.u + k * ScanStep);
    }
    const std::vector<Score> scan_scores = scorer.ManyAt(line, scan);
    for (std::size_t i = 0; i < scan.size(); ++i) {
        if (Better(scan_scores[i], best.score)) {
            best = {scan[i], scan_scores[i]};
            best_offset = offsets[i];
        }
    }
    for (int extensions = 0; extensions < MaxScanExtensions && scorer.result.calls < budget; ++extensions) {
        int k;
        if (best_offset == lowest) {
            lowest = lowest - 1;
            k = lowest;
        } else if (best_offset == highest) {
            highest = highest + 1;
            k = highest;
        } else {
            break;
        }
        const double u = current.u + k * ScanStep;
        const Score s = scorer.At(line, u);
        if (Better(s, best.score)) {
            best = {u, s};
            best_offset = k;
        }
    }
    double below = best.u - ScanStep, above = best.u + ScanStep;
    if (top && best_offset == highest) {
        while (best.u < *top && scorer.result.calls < budget) {
            const double u = std::fmin(best.u + WideningStep, *top);
            const Score s = scorer.At(line, u);
            if (!Better(s, best.score)) {
                above = u;
                break;
            }
            below = best.u;
            best = {u, s};
            above = std::fmin(u + WideningStep, *top);
        }
        if (best.u == *top) return best;
    }
    return GoldenSection(line, below, above, best, tolerance, budget, scorer);
}

// The most candidates a golden section on a bracket `width` wide scores until the
// bracket is narrower than `tolerance`: `first` new points, then one a step. Each step
// keeps at least GoldenR of the bracket, except that a known point at the bracket's
// centre costs at most one step more; one more for rounding.
int MostGoldenCalls(double width, double tolerance, int first) {
    int steps = 0;
    for (double w = width; w > tolerance; w *= GoldenR) ++steps;
    return first + steps + (first == 1 ? 2 : 1);
}

// The result's candidate in the trace: the first whose bandwidths and score are the result's.
SearchResult& Chosen(SearchResult& r) {
    for (std::size_t k = 0; k < r.trace.size(); ++k) {
        const Candidate& c = r.trace[k];
        if (c.score.scored && c.score.value == r.score.value && c.bandwidths == r.bandwidths) {
            r.chosen = static_cast<int>(k);
            break;
        }
    }
    return r;
}

}  // namespace

int SingleStartBudget(const std::vector<double>& factors, int d, bool per_column) {
    const int size = static_cast<int>(factors.size());
    int refine = 2;  // a grid of one point: its bracket has no width
    for (int k = 0; k + 1 < size; ++k) {
        // A bracket between a grid point's neighbours, the point inside; at an end, between
        // the end and its neighbour.
        const double low = RoundedLog(factors[k > 0 ? k - 1 : 0]), high = RoundedLog(factors[k + 1]);
        refine = std::max(refine, MostGoldenCalls(high - low, RefineTolerance, k > 0 ? 1 : 2));
    }
    if (size >= 2) {
        const double end = RoundedLog(factors[size - 1]) - RoundedLog(factors[size - 2]);
        refine = std::max(refine, MostGoldenCalls(end, RefineTolerance, 2));
    }
    const int common = size + refine;
    return per_column && d > 1 ? std::max(common, CallsPerColumn * d) : common;
}

bool Better(const Score& a, const Score& b) {
    return a.scored && (!b.scored || a.value < b.value);
}

Score ScoreOf(const Column& y, const Column& fit) {
    double sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (!std::isfinite(fit[i])) return {};
        const double e = y[i] - fit[i];
        sum += e * e;
    }
    if (!std::isfinite(sum)) return {};
    return {true, sum / static_cast<double>(y.size())};
}

bool ExtremeResponses(const Column& y, const Column& fit) {
    double sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (std::isinf(fit[i])) return true;
        if (std::isnan(fit[i])) return false;
        const double e = y[i] - fit[i];
        sum += e * e;
    }
    return !std::isfinite(sum);
}

std::string NoScoreMessage(bool extreme_responses, Method method, const std::string& response, const Column& y,
                           const std::vector<std::string>& predictors, const std::vector<double>& spreads,
                           const std::vector<double>& factors) {
    const std::string lead = "no bandwidth tried has a finite CV score: ";
    char text[600];
    if (extreme_responses) {
        double largest = 0;
        for (double v : y) largest = std::fmax(largest, std::fabs(v));
        std::snprintf(text, sizeof text,
                      "the values of response '%s' are too extreme (up to %.4g in size) for their squared errors to "
                      "stay within the range of a double; rescale them",
                      response.c_str(), largest);
        return lead + text;
    }
    // Every kernel product holds the coefficient 1 / (sqrt(2 pi) h) to the power d, h the
    // first column's bandwidth as the core takes it: t times its spread brought into
    // [1, 2) by a power of two (ScaleForBandwidths), whatever the data's units.
    const int d = static_cast<int>(spreads.size());
    const double core_spread = spreads[0] * SpreadScale(spreads[0]);
    bool kernel_in_range = false;
    for (double t : factors) {
        const double log_coefficient = -0.5 * RoundedLog(2 * 3.14159265358979) - RoundedLog(t * core_spread);
        const double log_product = d * log_coefficient;
        if (log_product <= RoundedLog(DBL_MAX) && log_product >= RoundedLog(DBL_MIN)) kernel_in_range = true;
    }
    if (!kernel_in_range) {
        std::snprintf(text, sizeof text,
                      "the bandwidths tried lie so far from the spread of predictor '%s' (%.4g to %.4g times it) "
                      "that the kernel's values (about (0.4 / that ratio)^%d) lie beyond the range of a double; "
                      "try bounds nearer its spread (%.4g)",
                      predictors[0].c_str(), factors.front(), factors.back(), d, spreads[0]);
        return lead + text;
    }
    if (method == Method::Linear) {
        std::snprintf(text, sizeof text,
                      "under each of the %d tried, some row has too few other rows within reach of the kernel "
                      "(about 37.6 bandwidths) to fit a line through, so that its leave-one-out local-linear fit is "
                      "flagged; try a larger --upper",
                      static_cast<int>(factors.size()));
        return lead + text;
    }
    std::snprintf(text, sizeof text,
                  "under each of the %d tried, some row has no other row within reach of the kernel (about 37.6 "
                  "bandwidths), so that its leave-one-out fit is not finite; try a larger --upper",
                  static_cast<int>(factors.size()));
    return lead + text;
}

bool LinearInColumn(double bandwidth, double spread) { return bandwidth > LinearColumnSpread * spread; }

namespace {

// A start of the coordinate search and where it ended: every column's log h, the
// bandwidths e^u and their score.
struct Point {
    std::vector<double> u;
    std::vector<double> bandwidths;
    Score score;
};

// The first sweep on a column at its widest bandwidth `top` (a corner's linear column):
// points WideningStep apart below it while each is better than the one before, then
// golden section between the best point's neighbours; the column stays at `top` when the
// first point below is no better.
LinePoint NarrowFromWidest(const Line& line, const LinePoint& current, double tolerance, int budget, Scorer& scorer) {
    LinePoint best = current;
    double below = current.u - WideningStep;
    while (scorer.result.calls < budget) {
        const Score s = scorer.At(line, below);
        if (!Better(s, best.score)) break;
        best = {below, s};
        below = below - WideningStep;
    }
    if (best.u == current.u) return best;
    return GoldenSection(line, below, std::fmin(best.u + WideningStep, current.u), best, tolerance, budget, scorer);
}

// The first sweep on a factor's coordinate (rho = RhoOfLogit(u)): the grid of u from
// -FactorLogitEnd to FactorLogitEnd, FactorLogitStep apart (`current` scored already
// where it lies on it), then golden section between the best point's neighbours on the
// grid, within its ends.
LinePoint FactorGridAndRefine(const Line& line, const LinePoint& current, double tolerance, int budget,
                              Scorer& scorer) {
    LinePoint best = current;
    const int steps = static_cast<int>(2 * FactorLogitEnd / FactorLogitStep);
    // The grid's points in order, as many as the budget leaves room for.
    std::vector<double> sweep;
    for (int k = 0; k <= steps && scorer.result.calls + static_cast<int>(sweep.size()) < budget; ++k) {
        const double u = -FactorLogitEnd + k * FactorLogitStep;
        if (u != current.u) sweep.push_back(u);
    }
    const std::vector<Score> scores = scorer.ManyAt(line, sweep);
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        if (Better(scores[i], best.score)) best = {sweep[i], scores[i]};
    }
    return GoldenSection(line, std::fmax(best.u - FactorLogitStep, -FactorLogitEnd),
                         std::fmin(best.u + FactorLogitStep, FactorLogitEnd), best, tolerance, budget, scorer);
}

// Step 3 from `start`: one coordinate at a time, in log h_c, until a sweep gains too
// little or the calls reach `budget`; for the linear method each within `top` (log of
// LinearWidest * s_c); a factor's coordinate is its logit (FactorGridAndRefine first,
// later the bracket LaterBracket either way within +-FactorLogitEnd). Adds its sweeps to
// the result's.
Point CoordinateSearch(const Point& start, const std::vector<double>& top, Method method, int budget,
                       Scorer& scorer, const std::vector<bool>& factor_columns) {
    const int d = static_cast<int>(start.u.size());
    Point p = start;
    for (int sweeps = 0; scorer.result.calls < budget; ++sweeps) {
        const Score sweep_start = p.score;
        for (int c = 0; c < d && scorer.result.calls < budget; ++c) {
            if (IsFactorColumn(factor_columns, c)) {
                const std::vector<double> base = p.bandwidths;
                const Line line{base, c, factor_columns};
                const LinePoint current{p.u[c], p.score};
                const LinePoint best =
                    sweeps == 0 ? FactorGridAndRefine(line, current, SweepTolerance, budget, scorer)
                                : GoldenSection(line, std::fmax(p.u[c] - LaterBracket, -FactorLogitEnd),
                                                std::fmin(p.u[c] + LaterBracket, FactorLogitEnd), current,
                                                SweepTolerance, budget, scorer);
                if (Better(best.score, p.score)) {
                    p.u[c] = best.u;
                    p.bandwidths[c] = RhoOfLogit(best.u);
                    p.score = best.score;
                }
                continue;
            }
            // A column at the widest bandwidth is linear in the fit: a change of its
            // bandwidth changes the score by amounts of the order of rounding.
            if (method == Method::Linear && sweeps > 0 && p.u[c] == top[c]) continue;
            const std::vector<double> base = p.bandwidths;
            const Line line{base, c, factor_columns};
            const LinePoint current{p.u[c], p.score};
            LinePoint best;
            if (sweeps == 0 && method == Method::Linear && p.u[c] == top[c]) {
                best = NarrowFromWidest(line, current, SweepTolerance, budget, scorer);
            } else if (sweeps == 0) {
                best = ScanAndRefine(line, current, method == Method::Linear ? &top[c] : nullptr, SweepTolerance,
                                     budget, scorer);
            } else {
                const double upper = method == Method::Linear ? std::fmin(p.u[c] + LaterBracket, top[c])
                                                              : p.u[c] + LaterBracket;
                best = GoldenSection(line, p.u[c] - LaterBracket, upper, current, SweepTolerance, budget, scorer);
            }
            if (Better(best.score, p.score)) {
                p.u[c] = best.u;
                p.bandwidths[c] = RoundedExp(best.u);
                p.score = best.score;
            }
        }
        scorer.result.sweeps = scorer.result.sweeps + 1;
        if (!(sweep_start.value - p.score.value > SweepImprovement * sweep_start.value)) break;
    }
    return p;
}

// The corner of `start` where the columns of `linear` are at their widest (`top`).
Point Corner(const Point& start, const std::vector<bool>& linear, const std::vector<double>& top) {
    Point p = start;
    for (std::size_t c = 0; c < linear.size(); ++c) {
        if (!linear[c]) continue;
        p.u[c] = top[c];
        p.bandwidths[c] = RoundedExp(top[c]);
    }
    return p;
}

// The corners of `common` scored in order: for d <= AllCornersUpTo every non-empty
// subset of the columns linear (subset k of the bits of k, k = 1 .. 2^d - 1); beyond, a
// greedy order, each round making linear the one more column that scores best (the
// first such), while that lowers the score. A factor column is never made linear.
std::vector<Point> ScoreCorners(const Point& common, const std::vector<double>& top, Scorer& scorer,
                                const std::vector<bool>& factor_columns) {
    const int d = static_cast<int>(common.u.size());
    std::vector<Point> corners;
    // The corners of the subsets `linear`, scored together, appended in order.
    const auto scored = [&](const std::vector<std::vector<bool>>& subsets) {
        std::vector<std::vector<double>> candidates;
        for (const std::vector<bool>& linear : subsets) {
            corners.push_back(Corner(common, linear, top));
            candidates.push_back(corners.back().bandwidths);
        }
        const std::vector<Score> scores = scorer.Many(candidates);
        for (std::size_t k = 0; k < scores.size(); ++k) corners[corners.size() - scores.size() + k].score = scores[k];
        return scores;
    };
    if (d <= AllCornersUpTo) {
        std::vector<std::vector<bool>> subsets;
        for (int k = 1; k < (1 << d); ++k) {
            std::vector<bool> linear(d);
            bool with_factor = false;
            for (int c = 0; c < d; ++c) {
                linear[c] = (k >> c) & 1;
                with_factor = with_factor || (linear[c] && IsFactorColumn(factor_columns, c));
            }
            if (!with_factor) subsets.push_back(linear);
        }
        scored(subsets);
        return corners;
    }
    std::vector<bool> linear(d, false);
    Score current = common.score;
    for (int round = 0; round < d; ++round) {
        int best_column = -1;
        Score best;
        std::vector<int> columns;
        std::vector<std::vector<bool>> subsets;
        for (int c = 0; c < d; ++c) {
            if (linear[c] || IsFactorColumn(factor_columns, c)) continue;
            std::vector<bool> more = linear;
            more[c] = true;
            columns.push_back(c);
            subsets.push_back(more);
        }
        const std::vector<Score> scores = scored(subsets);
        for (std::size_t k = 0; k < scores.size(); ++k) {
            if (Better(scores[k], best)) {
                best = scores[k];
                best_column = columns[k];
            }
        }
        if (best_column < 0 || !Better(best, current)) break;
        linear[best_column] = true;
        current = best;
    }
    return corners;
}

}  // namespace

int MostCorners(int d) { return d <= AllCornersUpTo ? (1 << d) - 1 : d * (d + 1) / 2; }

int SearchBudget(const std::vector<double>& factors, int d, bool per_column, Method method, int starts) {
    const int single = SingleStartBudget(factors, d, per_column);
    if (method != Method::Linear || !per_column || d < 2 || starts < 2) return single;
    return single + MostCorners(d) + (starts - 1) * CallsPerColumn * d;
}

SearchResult SearchBandwidths(const std::vector<double>& spreads, const std::vector<double>& factors, bool per_column,
                              Method method, const ScoreFunction& score, const ProgressFunction& progress,
                              int starts, const std::vector<bool>& factor_columns, const BatchScorer& batch) {
    SearchResult r;
    const int d = static_cast<int>(spreads.size());
    r.budget = SearchBudget(factors, d, per_column, method, starts);
    Scorer scorer{score, progress, batch, r};

    // 1. The grid.
    r.factors = factors;
    std::vector<std::vector<double>> grid;
    for (double t : factors) grid.push_back(CommonBandwidths(t, spreads, factor_columns));
    r.grid_scores = scorer.Many(grid);
    Score best_on_grid;  // unscored
    for (int k = 0; k < static_cast<int>(factors.size()); ++k) {
        if (Better(r.grid_scores[k], best_on_grid)) {
            r.grid_best = k;
            best_on_grid = r.grid_scores[k];
        }
    }
    if (r.grid_best < 0) return r;

    // 2. The common factor, refined between the best grid point's neighbours.
    const int last = static_cast<int>(factors.size()) - 1;
    const int low = r.grid_best > 0 ? r.grid_best - 1 : 0;
    const int high = r.grid_best < last ? r.grid_best + 1 : last;
    const LinePoint grid_point{RoundedLog(factors[r.grid_best]), r.grid_scores[r.grid_best]};
    scorer.stage = Stage::Refine;
    const LinePoint refined = GoldenSection(Line{spreads, -1, factor_columns}, RoundedLog(factors[low]),
                                            RoundedLog(factors[high]),
                                            grid_point, RefineTolerance, INT_MAX, scorer);
    r.refined_factor = refined.u == grid_point.u ? factors[r.grid_best] : RoundedExp(refined.u);
    r.refined_score = refined.score;
    r.bandwidths = CommonBandwidths(r.refined_factor, spreads, factor_columns);
    r.score = r.refined_score;
    if (!per_column || d < 2) return Chosen(r);

    // 3. The coordinate search from the common factor, within CallsPerColumn * d calls
    //    in all.
    Point common{std::vector<double>(d), r.bandwidths, r.score};
    std::vector<double> top(d);
    for (int c = 0; c < d; ++c) {
        common.u[c] = IsFactorColumn(factor_columns, c) ? 0.0 : RoundedLog(r.bandwidths[c]);
        top[c] = RoundedLog(LinearWidest) + RoundedLog(spreads[c]);
    }
    scorer.stage = Stage::Column;
    Point best = CoordinateSearch(common, top, method, CallsPerColumn * d, scorer, factor_columns);
    r.starts = 1;

    // 4. The local-linear method's corners, the best starts - 1 of them refined as in
    //    step 3, each within CallsPerColumn * d calls more; the first least score wins.
    if (method == Method::Linear && starts > 1) {
        scorer.stage = Stage::Corner;
        std::vector<Point> corners = ScoreCorners(common, top, scorer, factor_columns);
        r.corners = static_cast<int>(corners.size());
        std::stable_sort(corners.begin(), corners.end(),
                         [](const Point& a, const Point& b) { return Better(a.score, b.score); });
        scorer.stage = Stage::Column;
        for (std::size_t k = 0; k < corners.size() && r.starts < starts && corners[k].score.scored; ++k) {
            const Point p =
                CoordinateSearch(corners[k], top, method, r.calls + CallsPerColumn * d, scorer, factor_columns);
            if (Better(p.score, best.score)) {
                best = p;
                r.start = r.starts;
            }
            r.starts = r.starts + 1;
        }
    }
    r.bandwidths = best.bandwidths;
    r.score = best.score;
    return Chosen(r);
}

namespace {

// The grid of ChooseBandwidths and CvGrid, with the spreads it is made from.
struct Grid {
    std::vector<double> spreads;  // 1 for a factor column
    std::vector<double> factors;
    std::vector<bool> factor_columns;  // empty without factors
};

// The spreads of the numeric columns, 1 in a factor's place, with the factor columns.
// InputError when every column is a factor: the grid needs a numeric column.
void SpreadsFor(const std::vector<Column>& x, const PredictorLevels& levels, Grid& grid) {
    if (!HasFactors(levels)) {
        grid.spreads = ColumnSpreads(x, {});
        return;
    }
    CheckFactorColumns(x, levels, false);
    std::vector<std::string> names;
    for (std::size_t c = 0; c < x.size(); ++c)
        if (levels[c] == 0) names.push_back(std::to_string(c + 1));
    const std::vector<double> numeric = ColumnSpreads(NumericPredictors(x, levels), names);
    for (std::size_t c = 0, k = 0; c < x.size(); ++c) {
        grid.factor_columns.push_back(levels[c] > 0);
        grid.spreads.push_back(levels[c] > 0 ? 1.0 : numeric[k++]);
    }
}

Grid GridFor(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
             const PredictorLevels& levels) {
    if (y.size() < 3) throw InputError("at least 3 rows are needed to choose a bandwidth");
    if (x.empty()) throw InputError("at least one predictor column is needed");
    for (const Column& column : x) {
        if (column.size() != y.size()) throw InputError("the predictors and the response have different row counts");
    }
    const auto bound = [](double h) { return h == 0 || (h > 0 && std::isfinite(h)); };
    if (!bound(options.lower) || !bound(options.upper)) {
        throw InputError("the bounds of the bandwidth are positive numbers (0: from the data)");
    }
    if (options.lower > 0 && options.upper > 0 && !(options.lower < options.upper)) {
        throw InputError("the lower bound of the bandwidth must be below the upper");
    }
    if (options.grid_size < 2) throw InputError("the grid needs at least 2 points");
    if (options.starts < 1) throw InputError("the search needs at least 1 start");
    Grid grid;
    SpreadsFor(x, levels, grid);
    // The grid's ends are bandwidths of the first numeric column; the rule counts the
    // numeric columns.
    std::size_t first = 0;
    while (IsFactorColumn(grid.factor_columns, static_cast<int>(first))) ++first;
    const int n = static_cast<int>(y.size());
    const int d = static_cast<int>(x.size() - std::count(grid.factor_columns.begin(), grid.factor_columns.end(), true));
    const FactorRange range = GridRange(n, d, grid.spreads[first], options.lower, options.upper);
    // Bounds far apart (1e-200 and 1e200), or one near the largest double, give an end or
    // a ratio beyond the doubles; a bracket in log t would then be infinite and the golden
    // sections would never narrow it.
    if (!(range.lower > 0) || !std::isfinite(range.upper) || !std::isfinite(range.upper / range.lower)) {
        throw InputError("the bandwidth's bounds are too far apart, or too large, for a grid of doubles");
    }
    grid.factors = GeometricGrid(range.lower, range.upper, options.grid_size);
    return grid;
}

}  // namespace

SearchResult ChooseBandwidths(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
                              const ProgressFunction& progress, const Workers& workers,
                              const PredictorLevels& levels) {
    const Grid grid = GridFor(y, x, options, levels);
    LeaveOneOutScorer scorer(options.method, y, x, workers, levels);
    const BatchScorer batch{scorer.BatchWidth(), [&](const std::vector<std::vector<double>>& candidates) {
                                return scorer.Scores(candidates);
                            }};
    return SearchBandwidths(grid.spreads, grid.factors, options.per_column, options.method, std::ref(scorer),
                            progress, options.starts, grid.factor_columns, batch);
}

SearchResult ChooseBandwidthsScoredBy(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
                                      const ScoreFunction& score, const ProgressFunction& progress,
                                      const PredictorLevels& levels) {
    const Grid grid = GridFor(y, x, options, levels);
    if (options.method == Method::Linear)
        CheckLinearPredictorCount(static_cast<int>(NumericPredictors(x, levels).size()));
    return SearchBandwidths(grid.spreads, grid.factors, options.per_column, options.method, score, progress,
                            options.starts, grid.factor_columns);
}

CvGridResult CvGrid(const Column& y, const std::vector<Column>& x, const SearchOptions& options,
                    const Workers& workers, const PredictorLevels& levels) {
    const Grid grid = GridFor(y, x, options, levels);
    LeaveOneOutScorer scorer(options.method, y, x, workers, levels);
    CvGridResult result;
    for (double t : grid.factors) result.bandwidths.push_back(CommonBandwidths(t, grid.spreads, grid.factor_columns));
    result.scores = scorer.Scores(result.bandwidths);
    return result;
}

}  // namespace gavrel::method
