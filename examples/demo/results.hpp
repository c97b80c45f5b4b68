// What a run of the demo holds between its steps: the data it read, the search's trace
// and the results of the calls, for the summary, the result files and the plot.
#ifndef GAVREL_DEMO_RESULTS_HPP
#define GAVREL_DEMO_RESULTS_HPP

#include <algorithm>
#include <string>
#include <vector>

#include "bandwidth_search.hpp"
#include "columns.hpp"
#include "factors.hpp"
#include "methods_exports.hpp"
#include "missing_rows.hpp"

namespace gavrel::demo {

using method::Column;
using method::Method;
using method::RowSelection;
using method::Score;

inline const char* MethodName(Method method) { return method == Method::Linear ? "linear" : "constant"; }

// The predictors' factor columns (--factors): each one's kind (method::PredictorLevels)
// and levels.
struct FactorColumns {
    method::PredictorLevels levels;                // empty without factors
    std::vector<std::vector<std::string>> names;  // each factor's levels, in order of first appearance
};

struct Data {
    std::string response;
    std::vector<std::string> predictors;
    Column y;               // at the rows used
    std::vector<Column> x;  // at the rows used; a factor's column holds its levels' codes
    FactorColumns factors;
    // The rows of the file that the run uses (all of them unless --missing omit leaves
    // some out), and the chosen columns at every row, NaN at a missing field.
    RowSelection used;
    Column all_y;
    std::vector<Column> all_x;
    std::vector<std::vector<std::string>> factor_fields;  // per predictor: a factor's fields at every row
    std::vector<std::string> notes;  // how the data file was read (CsvTable::notes)
    int along = 0;                   // the predictor the curve runs along (--along)
    // --predict-at's points at every row of its file, one column per predictor (NaN at a
    // missing field; a factor's codes, UnseenLevel for a level the data lack, and its
    // fields), and the rows predicted at; empty: none.
    std::vector<Column> predict_at;
    std::vector<std::vector<std::string>> predict_at_fields;
    RowSelection predict_at_used;
    bool IsFactor(std::size_t c) const { return c < factors.levels.size() && factors.levels[c] > 0; }
};

// One candidate of the search's trace, as GavrelMethodBandwidth gives it.
struct Candidate {
    int stage = 0;                   // GAVREL_STAGE_*
    std::vector<double> bandwidths;  // h_1..h_d
    int status = 0;                  // GAVREL_CANDIDATE_*
    Score score;
};

// The stage of the one candidate of a run at given bandwidths (--bandwidth): none of
// the search's GAVREL_STAGE_*.
constexpr int GivenStage = 0;

// A stage's name in search.csv.
inline const char* StageName(int stage) {
    switch (stage) {
        case GivenStage: return "given";
        case GAVREL_STAGE_GRID: return "grid";
        case GAVREL_STAGE_REFINE: return "refine";
        case GAVREL_STAGE_COLUMN: return "column";
        case GAVREL_STAGE_CORNER: return "corner";
        default: return "unknown";
    }
}

// A search's trace with what it cost: every candidate in the order scored.
struct Trace {
    std::vector<Candidate> candidates;
    int chosen = -1;  // the chosen candidate; -1 when none is scored
    double seconds = 0;
};

// The best candidate of the trace up to and including `last_stage`, the first of equal
// scores, as the search picks them (method::Better); -1 when none is scored.
inline int BestUpTo(const Trace& trace, int last_stage) {
    int best = -1;
    for (int k = 0; k < static_cast<int>(trace.candidates.size()); ++k) {
        const Candidate& c = trace.candidates[k];
        if (c.stage <= last_stage && (best < 0 ? c.score.scored : method::Better(c.score, trace.candidates[best].score)))
            best = k;
    }
    return best;
}

inline int CountOf(const Trace& trace, bool (*which)(const Candidate&)) {
    return static_cast<int>(std::count_if(trace.candidates.begin(), trace.candidates.end(), which));
}

// One point of a CV profile: the score with one predictor's bandwidth changed and the
// others at the chosen bandwidths.
struct ProfilePoint {
    int column = 0;  // the predictor whose bandwidth changes
    double bandwidth = 0;
    Score score;
};

// A pointwise band: its lower and upper bounds at each row or point.
struct BandColumns {
    Column lower, upper;
};

struct Results {
    Method method = Method::Constant;
    bool searched = true;  // false: the bandwidths were given (--bandwidth)
    std::vector<double> spreads;  // standard deviation of each predictor column
    std::vector<double> factors;  // the grid's common factors
    Trace trace;                  // the search, candidate by candidate
    std::vector<double> bandwidths;  // per predictor column: the chosen candidate's
    Score score;                     // its CV score
    Column fit, loo, curve_x, curve_y;
    std::vector<double> held;  // the values of the other predictors along the curve (their medians)
    std::vector<Column> fit_slopes, curve_slopes;  // one column per predictor
    double fit_seconds = 0, predict_seconds = 0, profile_seconds = 0;
    // With one predictor, the other method's search and curve, for the plot; its
    // `chosen` is -1 when it scored no candidate.
    Trace other;
    Column other_curve_y;
    // At every row of Data::predict_at (NaN at the rows with a missing value): the
    // prediction, its band and the slopes, one column per predictor.
    Column predicted;
    BandColumns predicted_band;
    std::vector<Column> predicted_slopes;
    std::vector<std::string> unseen_points;  // the points whose level of a factor the data lack, named
    // The pointwise band at the rows and along the curve, its level and its time.
    BandColumns fit_band, curve_band;
    double band_level = 0;
    double band_seconds = 0;
    // With several predictors, the CV score along each predictor's bandwidth through the
    // chosen bandwidths, column after column, for the plot (profile.csv).
    std::vector<ProfilePoint> profile;
};

inline Method OtherMethod(Method method) { return method == Method::Linear ? Method::Constant : Method::Linear; }

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_RESULTS_HPP
