#include "cases.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <utility>

namespace gavrel::bench {
namespace {

// Uniform in [0, 1) from the generator's bits, the same on every build.
double Unit(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1p-53; }

// The straightforward form of the estimators' arithmetic: the same roundings and the
// same order, with the C runtime's exp and no floor. The coefficient is computed once
// per call, as the core does too.
double SystemExpMeanAt(const double* point, const Matrix& x, const double* y, std::size_t y_stride, double h,
                       std::int32_t skip, double* kernel) {
    const double coefficient = 1.0 / (std::sqrt(2.0 * Pi15) * h);
    const double twice_h_squared = (2.0 * h) * h;
    double s = 0.0;
    for (std::int32_t j = 0; j < x.rows; ++j) {
        if (j == skip) continue;
        const double* row = x.row(j);
        double p = 1.0;
        for (std::int32_t c = 0; c < x.cols; ++c) {
            const double delta = point[c] - row[c];
            p = (std::exp(-(delta * delta) / twice_h_squared) * coefficient) * p;
        }
        kernel[j] = p;
        s = s + p;
    }
    double a = 0.0;
    for (std::int32_t j = 0; j < x.rows; ++j) {
        if (j == skip) continue;
        const double w = kernel[j] / s;
        a = w * y[static_cast<std::size_t>(j) * y_stride] + a;
    }
    return a;
}

Matrix SystemExpEstimate(Estimator e, const Data& data) {
    const Matrix& points = e == Estimator::Predict ? data.points : data.x;
    Matrix out(points.rows, 1);
    std::vector<double> kernel(static_cast<std::size_t>(data.x.rows));
    for (std::int32_t r = 0; r < points.rows; ++r) {
        const std::int32_t skip = e == Estimator::LeaveOneOut ? r : -1;
        out.at(r, 0) = SystemExpMeanAt(points.row(r), data.x, data.y.values.data(), 1, data.h, skip, kernel.data());
    }
    return out;
}

KernelPath PathOf(Implementation i) {
    switch (i) {
        case Implementation::Sse2: return KernelPath::Sse2;
        case Implementation::Avx2: return KernelPath::Avx2;
        default: return KernelPath::Scalar;
    }
}

}  // namespace

const char* EstimatorName(Estimator e) {
    switch (e) {
        case Estimator::InSample: return "in-sample";
        case Estimator::LeaveOneOut: return "leave-one-out";
        case Estimator::Predict: return "predict";
    }
    return "?";
}

const char* ImplementationName(Implementation i) {
    return i == Implementation::SystemExp ? "system-exp" : KernelPathName(PathOf(i));
}

std::string CaseName(const Case& c) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s/%s/n=%d/d=%d", EstimatorName(c.estimator),
                  ImplementationName(c.implementation), static_cast<int>(c.n), static_cast<int>(c.d));
    return buffer;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Estimator e : {Estimator::InSample, Estimator::LeaveOneOut, Estimator::Predict})
        for (std::int32_t n : {1000, 4000, 16000})
            for (std::int32_t d : {1, 2, 8})
                for (Implementation i :
                     {Implementation::SystemExp, Implementation::Scalar, Implementation::Sse2, Implementation::Avx2})
                    if (CanRun(PathOf(i))) cases.push_back(Case{e, i, n, d});
    return cases;
}

double KernelFactors(const Case& c) { return static_cast<double>(c.n) * c.n * c.d; }

Data MakeData(std::int32_t n, std::int32_t d) {
    std::mt19937_64 state(4000u + static_cast<std::uint64_t>(n) * 31u + static_cast<std::uint64_t>(d));
    Data data{Matrix(n, d), Matrix(n, 1), Matrix(n, d), 0.25};
    for (double& v : data.x.values) v = Unit(state);
    for (double& v : data.y.values) v = 2.0 * Unit(state) - 1.0;
    for (double& v : data.points.values) v = Unit(state);
    return data;
}

const Data& DataFor(std::int32_t n, std::int32_t d) {
    static std::map<std::pair<std::int32_t, std::int32_t>, Data> made;
    auto it = made.find({n, d});
    if (it == made.end()) it = made.emplace(std::make_pair(n, d), MakeData(n, d)).first;
    return it->second;
}

double Run(const Case& c, const Data& data) {
    if (c.implementation == Implementation::SystemExp) return SystemExpEstimate(c.estimator, data).at(0, 0);
    RunOptions run = FastestRunOptions(c.d);
    run.path = PathOf(c.implementation);
    switch (c.estimator) {
        case Estimator::InSample: return FitInSample(data.x, data.y, data.h, run).at(0, 0);
        case Estimator::LeaveOneOut: return FitLeaveOneOut(data.x, data.y, data.h, run).at(0, 0);
        case Estimator::Predict: return PredictAt(data.x, data.y, data.h, data.points, run).at(0, 0);
    }
    return 0.0;
}

}  // namespace gavrel::bench
