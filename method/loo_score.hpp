// The fits of either method on the core, and the one leave-one-out scorer of the
// bandwidth search, the CV score and the CV grid.
//
// The constant method is the core's estimator on the predictors scaled for the
// bandwidths (ScaleForBandwidths), with its one bandwidth; the linear method is
// local_linear.hpp's, on the core's weighted means. Both give the bits of Gavrel.dll's
// exports called with the same tables.
#ifndef GAVREL_METHOD_LOO_SCORE_HPP
#define GAVREL_METHOD_LOO_SCORE_HPP

#include <cstdint>
#include <vector>

#include "bandwidth_search.hpp"
#include "columns.hpp"
#include "factors.hpp"
#include "local_linear.hpp"
#include "matrix.hpp"
#include "workers.hpp"

namespace gavrel::method {

// The fit at every training row from all the others, from all rows, and the prediction
// at every row of `points` (d columns), with one bandwidth per predictor column. Throws
// InputError when the shapes do not match (and, for the linear method, as
// local_linear.hpp says); a row without a finite estimate is NaN. The leave-one-out
// fit splits its rows over `workers` (workers.hpp): the same bits for any count.
// `levels` declares factor columns (factors.hpp; a factor's bandwidth is its rho): they
// enter the weights only, and the linear method fits its line in the numeric columns; a
// point with an unseen level is NaN (UnseenRows names them).
Column LeaveOneOutFit(Method method, const Column& y, const std::vector<Column>& x,
                      const std::vector<double>& bandwidths, const Workers& workers = {},
                      const PredictorLevels& levels = {});
Column InSampleFit(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                   const PredictorLevels& levels = {});

// Rows [first, last) of LeaveOneOutFit, each from all the other rows, on the calling
// thread: the bits of those rows of the whole fit, so fits of disjoint ranges, made
// anywhere, put together give the whole fit. Throws as LeaveOneOutFit does, and
// InputError unless 0 <= first <= last <= n.
Column LeaveOneOutFitRows(Method method, const Column& y, const std::vector<Column>& x,
                          const std::vector<double>& bandwidths, std::int32_t first, std::int32_t last,
                          const PredictorLevels& levels = {});
Column PredictionAt(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                    const std::vector<Column>& points, const PredictorLevels& levels = {});
// PredictionAt of each of the response columns `ys`, the bits of one call per column: the
// constant method's weights are formed once per point for all of them (the core's
// PredictAtColumns); the linear method's derived columns belong to one response, so it
// predicts them in turn.
std::vector<Column> PredictionsAt(Method method, const std::vector<Column>& ys, const std::vector<Column>& x,
                                  const std::vector<double>& bandwidths, const std::vector<Column>& points,
                                  const PredictorLevels& levels = {});

// Scores candidate bandwidths of one search: ScoreOf the leave-one-out fit, with the
// derived columns of the linear method made once. A candidate whose fit fails through
// the responses' size is unscored with Score::extreme_responses, and extreme_responses()
// says whether that happened to any. It keeps what it scores through, so it is not
// copied: pass std::ref(scorer) where a ScoreFunction is wanted. Each fit's rows are
// split over the workers, and Scores runs several small fits at once on them.
class LeaveOneOutScorer {
public:
    // The weighted means from the core's FitLeaveOneOut, on `workers`; `levels` as for
    // LeaveOneOutFit.
    LeaveOneOutScorer(Method method, const Column& y, const std::vector<Column>& x, const Workers& workers = {},
                      const PredictorLevels& levels = {});
    // The weighted means from `leave_one_out` (a host's Gavrel_Cross), all the columns
    // to average in one call.
    LeaveOneOutScorer(Method method, const Column& y, const std::vector<Column>& x, MeansAtRows leave_one_out,
                      const PredictorLevels& levels = {});
    LeaveOneOutScorer(const LeaveOneOutScorer&) = delete;
    LeaveOneOutScorer& operator=(const LeaveOneOutScorer&) = delete;

    // One bandwidth per predictor column; throws InputError otherwise.
    Score operator()(const std::vector<double>& bandwidths);
    // operator() of each candidate, in order, with the same bits: up to BatchWidth()
    // fits at a time on the workers (FitsAtOnce), one at a time through a host's means.
    std::vector<Score> Scores(const std::vector<std::vector<double>>& candidates);
    int BatchWidth() const;
    // The leave-one-out fit that operator() scores.
    Column Fit(const std::vector<double>& bandwidths) const;

    bool extreme_responses() const { return extreme_responses_; }

private:
    Score ScoreFit(const Column& fit);
    Column FromMeans(std::vector<Column> means) const;

    Method method_;
    Column y_;
    std::vector<Column> x_;
    PredictorLevels levels_;
    MeansAtRows leave_one_out_;  // empty: the core
    Workers workers_;            // the core's
    LinearColumns linear_;       // linear only
    std::vector<Column> training_points_;  // linear only: z
    std::vector<Column> averaged_;  // the columns whose weighted means make the fit: y, or the derived columns
    Matrix averaged_matrix_;
    bool extreme_responses_ = false;
};

// The score of a leave-one-out fit of y as LeaveOneOutScorer gives it: ScoreOf, with
// Score::extreme_responses when it is unscored through the responses' size.
Score LeaveOneOutScore(const Column& y, const Column& fit);

// The CV score of one candidate: LeaveOneOutScorer's.
Score CvScore(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
              const Workers& workers = {}, const PredictorLevels& levels = {});

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_LOO_SCORE_HPP
