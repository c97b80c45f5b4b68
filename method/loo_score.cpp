#include "loo_score.hpp"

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
// from every column; the weighted means at the training rows (`leave_one_out` or not),
// or at `points`.
enum class Rows { InSample, LeaveOneOut, Points };

Column LinearWithFactors(Rows rows, const Column& y, const std::vector<Column>& x, const PredictorLevels& levels,
                         const std::vector<double>& bandwidths, const std::vector<Column>& points,
                         const Workers& workers) {
    const std::vector<Column> numeric = NumericPredictors(x, levels);
    if (numeric.empty()) throw InputError("the linear method needs at least one numeric predictor column");
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (levels[c] == 0 && !(bandwidths[c] > 0)) throw InputError("the linear method needs positive bandwidths");
    }
    const LinearColumns columns = DerivedColumns(numeric, y);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    const Matrix xm = MatrixOf(input.columns);
    if (rows == Rows::Points) {
        const Matrix pm = MatrixOf(KernelInputFor(points, levels, bandwidths).columns);
        std::vector<Column> means;
        for (const Column& column : columns.derived)
            means.push_back(PredictAt(xm, MatrixOf({column}), input.bandwidth, pm).values);
        return CombineLinear(columns, means, StandardisedPoints(columns, NumericPredictors(points, levels)));
    }
    const Matrix derived = MatrixOf(columns.derived);
    const Matrix means = rows == Rows::LeaveOneOut ? FitLeaveOneOutOn(xm, derived, input.bandwidth, workers)
                                                   : FitInSample(xm, derived, input.bandwidth);
    return CombineLinear(columns, ColumnsOf(means), TrainingPoints(columns));
}

}  // namespace

Column LeaveOneOutFit(Method method, const Column& y, const std::vector<Column>& x,
                      const std::vector<double>& bandwidths, const Workers& workers, const PredictorLevels& levels) {
    CheckFactorColumns(x, levels);
    if (method == Method::Linear && HasFactors(levels)) {
        CheckShapes(y, x, bandwidths);
        return LinearWithFactors(Rows::LeaveOneOut, y, x, levels, bandwidths, {}, workers);
    }
    if (method == Method::Linear) {
        return LinearFitLeaveOneOut(x, y, bandwidths, [&](const std::vector<Column>& predictors,
                                                          const std::vector<Column>& columns, double h) {
            return ColumnsOf(FitLeaveOneOutOn(MatrixOf(predictors), MatrixOf(columns), h, workers));
        });
    }
    CheckShapes(y, x, bandwidths);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return FitLeaveOneOutOn(MatrixOf(input.columns), MatrixOf({y}), input.bandwidth, workers).values;
}

Column InSampleFit(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                   const PredictorLevels& levels) {
    CheckFactorColumns(x, levels);
    if (method == Method::Linear && HasFactors(levels)) {
        CheckShapes(y, x, bandwidths);
        return LinearWithFactors(Rows::InSample, y, x, levels, bandwidths, {}, {});
    }
    if (method == Method::Linear) return LinearFitInSample(x, y, bandwidths);
    CheckShapes(y, x, bandwidths);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return FitInSample(MatrixOf(input.columns), MatrixOf({y}), input.bandwidth).values;
}

Column PredictionAt(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
                    const std::vector<Column>& points, const PredictorLevels& levels) {
    CheckFactorColumns(x, levels);
    if (method == Method::Linear && HasFactors(levels)) {
        CheckShapes(y, x, bandwidths);
        CheckPoints(x, points);
        return LinearWithFactors(Rows::Points, y, x, levels, bandwidths, points, {});
    }
    if (method == Method::Linear) return LinearPredictAt(x, y, bandwidths, points);
    CheckShapes(y, x, bandwidths);
    CheckPoints(x, points);
    const KernelInput input = KernelInputFor(x, levels, bandwidths);
    return PredictAt(MatrixOf(input.columns), MatrixOf({y}), input.bandwidth,
                     MatrixOf(KernelInputFor(points, levels, bandwidths).columns))
        .values;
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

Column LeaveOneOutScorer::Fit(const std::vector<double>& bandwidths) const {
    if (bandwidths.size() != x_.size()) throw InputError("one bandwidth per predictor column is needed");
    const KernelInput input = KernelInputFor(x_, levels_, bandwidths);
    std::vector<Column> means;
    if (leave_one_out_) {
        means = leave_one_out_(input.columns, averaged_, input.bandwidth);
        if (means.size() != averaged_.size()) throw std::invalid_argument("wrong number of weighted-mean columns");
        for (const Column& m : means) {
            if (m.size() != y_.size()) throw std::invalid_argument("a weighted-mean column has the wrong length");
        }
    } else {
        Matrix fit = FitLeaveOneOutOn(MatrixOf(input.columns), averaged_matrix_, input.bandwidth, workers_);
        if (method_ == Method::Constant) return std::move(fit.values);
        means = ColumnsOf(fit);
    }
    if (method_ == Method::Constant) return std::move(means[0]);
    return CombineLinear(linear_, means, training_points_);
}

Score LeaveOneOutScorer::operator()(const std::vector<double>& bandwidths) {
    const Column fit = Fit(bandwidths);
    Score s = ScoreOf(y_, fit);
    if (!s.scored && ExtremeResponses(y_, fit)) {
        s.extreme_responses = true;
        extreme_responses_ = true;
    }
    return s;
}

Score CvScore(Method method, const Column& y, const std::vector<Column>& x, const std::vector<double>& bandwidths,
              const Workers& workers, const PredictorLevels& levels) {
    LeaveOneOutScorer scorer(method, y, x, workers, levels);
    return scorer(bandwidths);
}

}  // namespace gavrel::method
