#include "loo_score.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "errors.hpp"
#include "regression.hpp"

namespace gavrel::method {
namespace {

// The constant method's shapes: d >= 1 predictor columns of y's rows, d bandwidths.
void CheckShapes(const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths) {
    if (x.empty()) throw InputError("at least one predictor column is needed");
    for (const Column& column : x) {
        if (column.size() != y.size()) throw InputError("the predictors and the response have different row counts");
    }
    if (bandwidths.size() != x.size()) throw InputError("one bandwidth per predictor column is needed");
}

void CheckPoints(const std::vector<Column>& x, const std::vector<Column>& points) {
    if (points.size() != x.size()) throw InputError("the points need one column per predictor column");
    for (const Column& p : points) {
        if (p.size() != points[0].size()) throw InputError("the points' columns have different row counts");
    }
}

}  // namespace

Column LeaveOneOutFit(Method method, const Column& y, const std::vector<Column>& x,
                      const std::vector<double>& bandwidths, const Workers& workers) {
    if (method == Method::Linear) {
        return LinearFitLeaveOneOut(x, y, bandwidths, [&](const std::vector<Column>& predictors,
                                                          const std::vector<Column>& columns, double h) {
            return ColumnsOf(FitLeaveOneOutOn(MatrixOf(predictors), MatrixOf(columns), h, workers));
        });
    }
    CheckShapes(y, x, bandwidths);
    return FitLeaveOneOutOn(MatrixOf(ScaleForBandwidths(x, bandwidths)), MatrixOf({y}), bandwidths[0], workers).values;
}

Column LeaveOneOutFitRows(Method method, const Column& y, const std::vector<Column>& x,
                          const std::vector<double>& bandwidths, std::int32_t first, std::int32_t last) {
    if (first < 0 || first > last || static_cast<std::size_t>(last) > y.size()) {
        throw InputError("the rows to fit run from the first to the last, within the table");
    }
    // The core writes only rows [first, last) of its n-row result; the linear method's
    // combination of the other rows' (zero) means is discarded with them.
    const auto means_at_rows = [&](const std::vector<Column>& predictors, const std::vector<Column>& columns, double h) {
        Matrix fitted(static_cast<std::int32_t>(y.size()), static_cast<std::int32_t>(columns.size()));
        FitLeaveOneOutRows(MatrixOf(predictors), MatrixOf(columns), h, first, last, fitted);
        return ColumnsOf(fitted);
    };
    Column fit;
    if (method == Method::Linear) {
        fit = LinearFitLeaveOneOut(x, y, bandwidths, means_at_rows);
    } else {
        CheckShapes(y, x, bandwidths);
        fit = std::move(means_at_rows(ScaleForBandwidths(x, bandwidths), {y}, bandwidths[0])[0]);
    }
    return Column(fit.begin() + first, fit.begin() + last);
}

Column InSampleFit(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths) {
    if (method == Method::Linear) return LinearFitInSample(x, y, bandwidths);
    CheckShapes(y, x, bandwidths);
    return FitInSample(MatrixOf(ScaleForBandwidths(x, bandwidths)), MatrixOf({y}), bandwidths[0]).values;
}

Column PredictionAt(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                    const std::vector<Column>& points) {
    if (method == Method::Linear) return LinearPredictAt(x, y, bandwidths, points);
    CheckShapes(y, x, bandwidths);
    CheckPoints(x, points);
    return PredictAt(MatrixOf(ScaleForBandwidths(x, bandwidths)), MatrixOf({y}), bandwidths[0],
                     MatrixOf(ScaleForBandwidths(points, bandwidths)))
        .values;
}

std::vector<Column> PredictionsAt(Method method, const std::vector<Column>& ys, const std::vector<Column>& x,
                                  const std::vector<double>& bandwidths, const std::vector<Column>& points) {
    std::vector<Column> predicted;
    if (method == Method::Linear || ys.size() < 2) {
        for (const Column& y : ys) predicted.push_back(PredictionAt(method, y, x, bandwidths, points));
        return predicted;
    }
    for (const Column& y : ys) CheckShapes(y, x, bandwidths);
    CheckPoints(x, points);
    return ColumnsOf(PredictAtColumns(MatrixOf(ScaleForBandwidths(x, bandwidths)), MatrixOf(ys), bandwidths[0],
                                      MatrixOf(ScaleForBandwidths(points, bandwidths))));
}

LeaveOneOutScorer::LeaveOneOutScorer(Method method, const Column& y, const std::vector<Column>& x,
                                     const Workers& workers)
    : LeaveOneOutScorer(method, y, x, MeansAtRows{}) {
    workers_ = workers;
}

LeaveOneOutScorer::LeaveOneOutScorer(Method method, const Column& y, const std::vector<Column>& x,
                                     MeansAtRows leave_one_out)
    : method_(method), y_(y), x_(x), leave_one_out_(std::move(leave_one_out)) {
    CheckShapes(y_, x_, std::vector<double>(x_.size(), 1.0));
    if (y_.size() < 2) throw InputError("at least 2 rows are needed for a leave-one-out fit");
    if (method_ == Method::Linear) {
        linear_ = DerivedColumns(x_, y_);
        training_points_ = TrainingPoints(linear_);
        averaged_ = linear_.derived;
    } else {
        averaged_ = {y_};
    }
    if (!leave_one_out_) averaged_matrix_ = MatrixOf(averaged_);
}

// The fit from the weighted means of the averaged columns.
Column LeaveOneOutScorer::FromMeans(std::vector<Column> means) const {
    if (method_ == Method::Constant) return std::move(means[0]);
    return CombineLinear(linear_, means, training_points_);
}

Score LeaveOneOutScore(const Column& y, const Column& fit) {
    Score s = ScoreOf(y, fit);
    s.extreme_responses = !s.scored && ExtremeResponses(y, fit);
    return s;
}

Column LeaveOneOutScorer::Fit(const std::vector<double>& bandwidths) const {
    if (bandwidths.size() != x_.size()) throw InputError("one bandwidth per predictor column is needed");
    const std::vector<Column> scaled = ScaleForBandwidths(x_, bandwidths);
    if (leave_one_out_) {
        std::vector<Column> means = leave_one_out_(scaled, averaged_, bandwidths[0]);
        if (means.size() != averaged_.size()) throw std::invalid_argument("wrong number of weighted-mean columns");
        for (const Column& m : means) {
            if (m.size() != y_.size()) throw std::invalid_argument("a weighted-mean column has the wrong length");
        }
        return FromMeans(std::move(means));
    }
    Matrix fit = FitLeaveOneOutOn(MatrixOf(scaled), averaged_matrix_, bandwidths[0], workers_);
    if (method_ == Method::Constant) return std::move(fit.values);
    return FromMeans(ColumnsOf(fit));
}

Score LeaveOneOutScorer::ScoreFit(const Column& fit) {
    const Score s = LeaveOneOutScore(y_, fit);
    extreme_responses_ = extreme_responses_ || s.extreme_responses;
    return s;
}

Score LeaveOneOutScorer::operator()(const std::vector<double>& bandwidths) { return ScoreFit(Fit(bandwidths)); }

int LeaveOneOutScorer::BatchWidth() const {
    if (leave_one_out_) return 1;
    return FitsAtOnce(workers_, static_cast<std::int32_t>(y_.size()), static_cast<std::int32_t>(x_.size()));
}

std::vector<Score> LeaveOneOutScorer::Scores(const std::vector<std::vector<double>>& candidates) {
    for (const std::vector<double>& h : candidates) {
        if (h.size() != x_.size()) throw InputError("one bandwidth per predictor column is needed");
    }
    std::vector<Score> scores;
    const std::size_t width = static_cast<std::size_t>(BatchWidth());
    for (std::size_t first = 0; first < candidates.size(); first += width) {
        const std::size_t last = std::min(candidates.size(), first + width);
        if (last - first == 1) {
            scores.push_back((*this)(candidates[first]));
            continue;
        }
        std::vector<Matrix> tables;
        std::vector<double> h;
        for (std::size_t k = first; k < last; ++k) {
            tables.push_back(MatrixOf(ScaleForBandwidths(x_, candidates[k])));
            h.push_back(candidates[k][0]);
        }
        std::vector<Matrix> fits = FitsLeaveOneOutOn(tables, averaged_matrix_, h, workers_);
        for (Matrix& fit : fits) {
            scores.push_back(ScoreFit(method_ == Method::Constant ? std::move(fit.values) : FromMeans(ColumnsOf(fit))));
        }
    }
    return scores;
}

Score CvScore(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
              const Workers& workers) {
    LeaveOneOutScorer scorer(method, y, x, workers);
    return scorer(bandwidths);
}

}  // namespace gavrel::method
