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

// The linear method with factors: the line through the numeric columns, the weights
// from every column. At the training rows the weighted means come from `means_at_rows`
// (given the kernel's columns and its one bandwidth); at `points` from the core's
// prediction.
void CheckLinearFactorBandwidths(const std::vector<Column>& x, const PredictorLevels& levels,
                                 const std::vector<double>& bandwidths) {
    if (NumericPredictors(x, levels).empty())
        throw InputError("the linear method needs at least one numeric predictor column");
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (levels[c] == 0 && !(bandwidths[c] > 0)) throw InputError("the linear method needs positive bandwidths");
    }
}

Column LinearWithFactorsAtRows(const Column& y, const std::vector<Column>& x, const PredictorLevels& levels,
                               const std::vector<double>& bandwidths, const MeansAtRows& means_at_rows) {
    CheckLinearFactorBandwidths(x, levels, bandwidths);
    const LinearColumns columns = DerivedColumns(NumericPredictors(x, levels), y);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return CombineLinear(columns, means_at_rows(input.columns, columns.derived, input.bandwidth),
                         TrainingPoints(columns));
}

Column LinearWithFactorsAtPoints(const Column& y, const std::vector<Column>& x, const PredictorLevels& levels,
                                 const std::vector<double>& bandwidths, const std::vector<Column>& points) {
    CheckLinearFactorBandwidths(x, levels, bandwidths);
    const LinearColumns columns = DerivedColumns(NumericPredictors(x, levels), y);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    const std::vector<Column> means =
        CorePredictMeans(input.columns, columns.derived, input.bandwidth,
                         KernelInputFor(points, levels, bandwidths, x).columns);
    return CombineLinear(columns, means, StandardisedPoints(columns, NumericPredictors(points, levels)));
}

// The fit at the training rows of either method, with or without factors, its weighted
// means from `means_at_rows`.
Column FitAtRows(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                 const PredictorLevels& levels, const MeansAtRows& means_at_rows, bool leave_one_out) {
    CheckFactorColumns(x, levels);
    if (method == Method::Linear && !HasFactors(levels)) {
        return leave_one_out ? LinearFitLeaveOneOut(x, y, bandwidths, means_at_rows)
                             : LinearFitInSample(x, y, bandwidths, means_at_rows);
    }
    CheckShapes(y, x, bandwidths);
    if (method == Method::Linear) return LinearWithFactorsAtRows(y, x, levels, bandwidths, means_at_rows);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return std::move(means_at_rows(input.columns, {y}, input.bandwidth)[0]);
}

}  // namespace

Column LeaveOneOutFit(Method method, const Column& y, const std::vector<Column>& x,
                      const std::vector<double>& bandwidths, const Workers& workers, const PredictorLevels& levels) {
    return FitAtRows(method, y, x, bandwidths, levels,
                     [&](const std::vector<Column>& predictors, const std::vector<Column>& columns, double h) {
                         return ColumnsOf(FitLeaveOneOutOn(MatrixOf(predictors), MatrixOf(columns), h, workers));
                     },
                     true);
}

Column LeaveOneOutFitRows(Method method, const Column& y, const std::vector<Column>& x,
                          const std::vector<double>& bandwidths, std::int32_t first, std::int32_t last,
                          const PredictorLevels& levels) {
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
    const Column fit = FitAtRows(method, y, x, bandwidths, levels, means_at_rows, true);
    return Column(fit.begin() + first, fit.begin() + last);
}

Column InSampleFit(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                   const PredictorLevels& levels) {
    return FitAtRows(method, y, x, bandwidths, levels, CoreInSampleMeans, false);
}

Column PredictionAt(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                    const std::vector<Column>& points, const PredictorLevels& levels) {
    CheckFactorColumns(x, levels);
    if (method == Method::Linear && HasFactors(levels)) {
        CheckShapes(y, x, bandwidths);
        CheckPoints(x, points);
        return LinearWithFactorsAtPoints(y, x, levels, bandwidths, points);
    }
    if (method == Method::Linear) return LinearPredictAt(x, y, bandwidths, points);
    CheckShapes(y, x, bandwidths);
    CheckPoints(x, points);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return PredictAt(MatrixOf(input.columns), MatrixOf({y}), input.bandwidth,
                     MatrixOf(KernelInputFor(points, levels, bandwidths, x).columns))
        .values;
}

std::vector<Column> PredictionsAt(Method method, const std::vector<Column>& ys, const std::vector<Column>& x,
                                  const std::vector<double>& bandwidths, const std::vector<Column>& points,
                                  const PredictorLevels& levels) {
    std::vector<Column> predicted;
    if (method == Method::Linear || ys.size() < 2) {
        for (const Column& y : ys) predicted.push_back(PredictionAt(method, y, x, bandwidths, points, levels));
        return predicted;
    }
    CheckFactorColumns(x, levels);
    for (const Column& y : ys) CheckShapes(y, x, bandwidths);
    CheckPoints(x, points);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return ColumnsOf(PredictAtColumns(MatrixOf(input.columns), MatrixOf(ys), input.bandwidth,
                                      MatrixOf(KernelInputFor(points, levels, bandwidths, x).columns)));
}

LeaveOneOutScorer::LeaveOneOutScorer(Method method, const Column& y, const std::vector<Column>& x,
                                     const Workers& workers, const PredictorLevels& levels)
    : LeaveOneOutScorer(method, y, x, MeansAtRows{}, levels) {
    workers_ = workers;
}

LeaveOneOutScorer::LeaveOneOutScorer(Method method, const Column& y, const std::vector<Column>& x,
                                     MeansAtRows leave_one_out, const PredictorLevels& levels)
    : method_(method), y_(y), x_(x), levels_(levels), leave_one_out_(std::move(leave_one_out)) {
    CheckShapes(y_, x_, std::vector<double>(x_.size(), 1.0));
    CheckFactorColumns(x_, levels_, method_ == Method::Constant);
    if (y_.size() < 2) throw InputError("at least 2 rows are needed for a leave-one-out fit");
    if (method_ == Method::Linear) {
        linear_ = DerivedColumns(NumericPredictors(x_, levels_), y_);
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
    const KernelInput input = KernelInputFor(x_, levels_, bandwidths);
    if (leave_one_out_) {
        std::vector<Column> means = leave_one_out_(input.columns, averaged_, input.bandwidth);
        if (means.size() != averaged_.size()) throw std::invalid_argument("wrong number of weighted-mean columns");
        for (const Column& m : means) {
            if (m.size() != y_.size()) throw std::invalid_argument("a weighted-mean column has the wrong length");
        }
        return FromMeans(std::move(means));
    }
    Matrix fit = FitLeaveOneOutOn(MatrixOf(input.columns), averaged_matrix_, input.bandwidth, workers_);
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
    return FitsAtOnce(workers_, static_cast<std::int32_t>(y_.size()),
                      static_cast<std::int32_t>(KernelColumnCount(x_.size(), levels_)));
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
            KernelInput input = KernelInputFor(x_, levels_, candidates[k]);
            tables.push_back(MatrixOf(input.columns));
            h.push_back(input.bandwidth);
        }
        std::vector<Matrix> fits = FitsLeaveOneOutOn(tables, averaged_matrix_, h, workers_);
        for (Matrix& fit : fits) {
            scores.push_back(ScoreFit(method_ == Method::Constant ? std::move(fit.values) : FromMeans(ColumnsOf(fit))));
        }
    }
    return scores;
}

Score CvScore(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
              const Workers& workers, const PredictorLevels& levels) {
    LeaveOneOutScorer scorer(method, y, x, workers, levels);
    return scorer(bandwidths);
}

}  // namespace gavrel::method
