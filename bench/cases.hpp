// The benchmark cases, shared by the Google Benchmark suite (native) and the plain
// timing harness (the Windows builds, for which Debian ships no Google Benchmark).
//
// A case is one estimator at one size on one implementation. Its cost is counted in
// kernel factors (one exponential each): n * n * d for the fits, m * n * d for the
// prediction, with m = n new points.
#ifndef GAVREL_BENCH_CASES_HPP
#define GAVREL_BENCH_CASES_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "regression.hpp"

namespace gavrel::bench {

enum class Estimator { InSample, LeaveOneOut, Predict };

// The straightforward scalar form with the C runtime's exp, or one of the core's paths.
enum class Implementation { SystemExp, Scalar, Sse2, Avx2 };

struct Case {
    Estimator estimator;
    Implementation implementation;
    std::int32_t n;
    std::int32_t d;
};

const char* EstimatorName(Estimator e);
const char* ImplementationName(Implementation i);
std::string CaseName(const Case& c);  // e.g. "in-sample/avx2/n=4000/d=2"

// Every case: the three estimators at n in {1000, 4000, 16000}, d in {1, 2, 8}, on
// every implementation this CPU can run.
std::vector<Case> AllCases();

double KernelFactors(const Case& c);

// Data of one size: coordinates uniform in [0, 1), responses in [-1, 1), h = 0.25,
// so that kernel products stay well clear of the subnormal range.
struct Data {
    Matrix x, y, points;
    double h;
};
Data MakeData(std::int32_t n, std::int32_t d);

// The data of one size, made on first use and kept for the program's life, so that
// every case of that size runs on the same tables.
const Data& DataFor(std::int32_t n, std::int32_t d);

// Runs the case once and returns the first fitted value (so that nothing is skipped).
double Run(const Case& c, const Data& data);

}  // namespace gavrel::bench

#endif  // GAVREL_BENCH_CASES_HPP
