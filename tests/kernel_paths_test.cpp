// Every SIMD path gives the scalar path's bits: the kernel factor over more than ten
// million arguments, and the three estimators on data sets chosen to reach every
// branch of the arithmetic (the floor, NaN and infinities, subnormal and underflowing
// products, overflowing coefficients), with row counts that leave a partial last block
// and every kind of symmetric store; the leave-one-out fit over ranges of rows gives
// the full fit's bits however the rows are cut. And the estimators run the fastest
// path that the CPU has, as CPUID tells it here; the core's test build counts the
// kernel entries.
#include <gtest/gtest.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cfloat>
#include <chrono>
#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bits.hpp"
#include "exp_floored.hpp"
#include "figures.hpp"
#include "kernels.hpp"
#include "lanes_scalar.hpp"
#include "regression.hpp"

namespace gavrel {
namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
const double PositiveNaN = FromBits(0x7FF8000000000000u);
const double NegativeNaN = FromBits(0xFFF8000000000001u);

std::vector<KernelPath> SimdPathsHere() {
    std::vector<KernelPath> paths;
    for (KernelPath p : {KernelPath::Sse2, KernelPath::Avx2})
        if (CanRun(p)) paths.push_back(p);
    return paths;
}

// ---- Which path runs -------------------------------------------------------------

// Whether this CPU and operating system run AVX2, asked of the processor itself rather
// than through the C runtime's record that the core uses: CPUID leaf 1 (AVX, and
// OSXSAVE: XGETBV may be used), XCR0 (the system saves the XMM and YMM registers) and
// CPUID leaf 7 (AVX2).
bool CpuidSaysAvx2() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((c & osxsave) == 0 || (c & avx) == 0) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    const unsigned xmm_and_ymm_state = 0x6;
    if ((xcr0_low & xmm_and_ymm_state) != xmm_and_ymm_state) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    const unsigned avx2 = 1u << 5;
    return (b & avx2) != 0;
#else
    return false;
#endif
}

// The entries into the SIMD kernels since the last Reset, counted by the core's test build.
struct Entries {
    kernels::KernelEntries sse2, avx2;
};

void ResetEntries() { kernels::sse2::entries = kernels::avx2::entries = kernels::KernelEntries{}; }
Entries EntriesSoFar() { return Entries{kernels::sse2::entries, kernels::avx2::entries}; }

// The entries of `path`'s own kernels; the scalar path has none.
kernels::KernelEntries EntriesOf(const Entries& e, KernelPath path) {
    switch (path) {
        case KernelPath::Sse2: return e.sse2;
        case KernelPath::Avx2: return e.avx2;
        case KernelPath::Scalar: break;
    }
    return kernels::KernelEntries{};
}

TEST(KernelPaths, TheEstimatorsRunTheFastestPathThatCpuidReports) {
    const bool avx2 = CpuidSaysAvx2();
    const KernelPath want = avx2 ? KernelPath::Avx2 : KernelPath::Sse2;
    EXPECT_EQ(CanRun(KernelPath::Avx2), avx2);
    EXPECT_EQ(FastestPath(), want) << KernelPathName(FastestPath());

    Matrix x(40, 2), y(40, 1), points(9, 2);
    for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] = static_cast<double>(i % 7) * 0.25;
    for (std::size_t i = 0; i < y.values.size(); ++i) y.values[i] = static_cast<double>(i);
    const double args[3] = {0.5, 1.0, 2.0};
    double factors[3];
    ResetEntries();
    FitInSample(x, y, 0.8);
    FitLeaveOneOut(x, y, 0.8);
    PredictAt(x, y, 0.8, points);
    NormDists(args, 3, 0.8, FastestPath(), factors);
    const Entries e = EntriesSoFar();
    const kernels::KernelEntries taken = EntriesOf(e, want);
    EXPECT_EQ(taken.estimate, 3u) << "the estimators did not run " << KernelPathName(want);
    EXPECT_EQ(taken.norm_dists, 1u) << "NormDists did not run " << KernelPathName(want);
    EXPECT_EQ(e.sse2.estimate + e.avx2.estimate, 3u);
    const char* ran = e.avx2.estimate == 3 ? "avx2" : e.sse2.estimate == 3 ? "sse2" : "mixed";
    figures::Figure("kernel path (%s): CPUID reports AVX2 %s, the core chose %s; the estimators ran the %s kernels "
                    "(entries: %llu avx2, %llu sse2)",
                    figures::BuildName(), avx2 ? "present" : "absent", KernelPathName(FastestPath()), ran,
                    static_cast<unsigned long long>(e.avx2.estimate + e.avx2.norm_dists),
                    static_cast<unsigned long long>(e.sse2.estimate + e.sse2.norm_dists));
}

// The first element whose bits differ, as text; empty when all agree.
std::string FirstDifference(const Matrix& got, const Matrix& want) {
    if (got.rows != want.rows || got.cols != want.cols) return "shapes differ";
    for (std::size_t i = 0; i < got.values.size(); ++i) {
        if (Bits(got.values[i]) != Bits(want.values[i])) {
            char text[160];
            std::snprintf(text, sizeof text, "element (%zu, %zu): got %a (%016" PRIx64 "), want %a (%016" PRIx64 ")",
                          i / static_cast<std::size_t>(got.cols), i % static_cast<std::size_t>(got.cols),
                          got.values[i], Bits(got.values[i]), want.values[i], Bits(want.values[i]));
            return text;
        }
    }
    return "";
}

// ---- NormDist --------------------------------------------------------------------

// For h = 0.3, arguments x for which the exponential's two ways to its kd, from x^2
// and from t, give different integers (t N/ln2 lies within an ulp or so of a
// half-integer) and, through them, different bits: a path that took the other way
// would fail here. (Found by a search over 10^5 near-half-integer arguments; almost
// always both ways give the same bits.)
constexpr double BoundaryBandwidth = 0.3;
const double kKdBoundaryArguments[] = {0x1.b1ec6a9d69a8cp+0, 0x1.bb564b7cf09cap+2, 0x1.d7cb51faedadp+2,
                                       0x1.0cbef35e32b8cp+3};

TEST(KernelPaths, KdBoundaryArgumentsSeparateTheTwoReductions) {
    const KernelConstants k = KernelConstantsFor(BoundaryBandwidth);
    ASSERT_TRUE(k.short_form);
    for (double x : kKdBoundaryArguments) {
        const double x2 = x * x;
        const double t = x2 / k.neg_twice_h_squared;
        const double from_square = ExpFloored<kernels::ScalarLanes>(t, x2 * k.kd_per_square);
        EXPECT_NE(Bits(from_square), Bits(ExpFloored<kernels::ScalarLanes>(t))) << std::hexfloat << x;
    }
}

// Arguments of every kind, 1003 of them (not a multiple of any vector width).
std::vector<double> NormDistArguments() {
    std::vector<double> x = {0.0, -0.0, 1.0, -1.0, PositiveNaN, NegativeNaN, Inf, -Inf, DBL_MIN, -DBL_MIN,
                             std::numeric_limits<double>::denorm_min(), 1e-160, 1e154, 1e200, DBL_MAX};
    // Around the floor distance sqrt(2 * 708.39599609375) = 37.6403..., for h = 1.
    const double edge = std::sqrt(2.0 * 708.39599609375);
    double v = edge;
    for (int i = 0; i < 40; ++i) v = std::nextafter(v, 0.0);
    for (int i = 0; i < 80; ++i, v = std::nextafter(v, Inf)) x.push_back(v);
    for (double b : kKdBoundaryArguments) x.push_back(b);
    std::mt19937_64 random(4);
    while (x.size() < 1003) {
        const double u = static_cast<double>(random() >> 11) * 0x1p-53;
        x.push_back((u - 0.5) * std::exp2(static_cast<double>(random() % 40) - 20.0));
    }
    return x;
}

// Bandwidths: ordinary ones, and those that take the exponential's other reduction
// (|h| below ~1e-152 or above ~1e287), give an infinite or zero coefficient, or NaN
// (NaN bandwidths of both signs: every t is then a NaN, on the floor).
const double kBandwidths[] = {1.0,    0.3,   -2.0, 1e-3, 37.0, 1e-160,      1e-300,
                              1e290,  1e300, 0.0,  Inf,  -Inf, PositiveNaN, NegativeNaN};

TEST(KernelPaths, NormDistGivesTheScalarBits) {
    const std::vector<double> x = NormDistArguments();
    const std::int32_t count = static_cast<std::int32_t>(x.size());
    std::vector<double> want(x.size()), got(x.size());
    for (double h : kBandwidths) {
        NormDists(x.data(), count, h, KernelPath::Scalar, want.data());
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(Bits(want[i]), Bits(NormDist(x[i], h))) << "x = " << x[i] << ", h = " << h;
        for (KernelPath path : SimdPathsHere()) {
            ResetEntries();
            NormDists(x.data(), count, h, path, got.data());
            ASSERT_EQ(EntriesOf(EntriesSoFar(), path).norm_dists, 1u) << KernelPathName(path) << " did not run";
            for (std::size_t i = 0; i < x.size(); ++i) {
                ASSERT_EQ(Bits(got[i]), Bits(want[i]))
                    << KernelPathName(path) << ": x = " << std::hexfloat << x[i] << ", h = " << h << ": got " << got[i]
                    << ", want " << want[i];
            }
        }
    }
}

// The kernel factor over whole ranges of arguments: a change to the lanes' arithmetic
// that moves the rounding of only a few factors in a million shows here. For each
// bandwidth, arguments spread over the whole floor distance, ulp by ulp around the
// floor distance, around the argument whose factor is the smallest normal double (where
// the factors turn subnormal), near the exponential's reduction boundaries (t N/ln2
// half-integers), close to 0, and doubles of any bits (NaN, infinities, subnormals).
const double kSweepBandwidths[] = {1.0, 0.3, 7.77, -2.0, 1e-3, 1e5, 1e-160, 1e290};
constexpr std::int32_t SweepChunk = 1 << 16;
constexpr int SweepChunksPerBandwidth = 20;

struct SweepRanges {
    double reach;      // the floor distance: beyond it every factor is 0
    double subnormal;  // where the factor falls below DBL_MIN (reach when it never does)
    double h;
};

SweepRanges RangesFor(double h) {
    const double a = std::fabs(h);
    const double reach = std::sqrt(-2.0 * ExpFloor) * a;
    const double coefficient = std::fabs(KernelConstantsFor(h).coefficient);
    const double t = std::log(DBL_MIN / coefficient);
    const double subnormal = t < 0.0 && t > ExpFloor ? std::sqrt(-2.0 * t) * a : reach;
    return SweepRanges{reach, subnormal, h};
}

double SweepArgument(std::mt19937_64& random, const SweepRanges& r) {
    const auto unit = [&] { return static_cast<double>(random() >> 11) * 0x1p-53; };
    const auto ulps_from = [&](double v) {
        const std::int64_t k = static_cast<std::int64_t>(random() % (1u << 21)) - (1 << 20);
        return FromBits(Bits(v) + static_cast<std::uint64_t>(k));
    };
    const double sign = random() & 1 ? -1.0 : 1.0;
    switch (random() % 10) {
        case 0: case 1: case 2: case 3: return sign * 1.05 * r.reach * unit();
        case 4: case 5: return sign * ulps_from(r.reach);
        case 6: return sign * ulps_from(r.subnormal);
        case 7: {
            const double half = std::floor(unit() * -ExpFloor * exp_detail::InvLn2N) + 0.5;
            return sign * ulps_from(std::sqrt(2.0 * half / exp_detail::InvLn2N) * std::fabs(r.h));
        }
        case 8: return sign * r.reach * std::exp2(-60.0 * unit());
        default: return FromBits(random());
    }
}

TEST(KernelPaths, FactorSweepGivesTheScalarBits) {
    const std::vector<KernelPath> paths = SimdPathsHere();
    std::mt19937_64 random(20261224);
    std::vector<double> x(SweepChunk), want(SweepChunk), got(SweepChunk);
    std::uint64_t swept = 0, mismatches = 0, zero = 0, subnormal = 0;
    const auto start = std::chrono::steady_clock::now();
    for (double h : kSweepBandwidths) {
        const SweepRanges ranges = RangesFor(h);
        for (int chunk = 0; chunk < SweepChunksPerBandwidth; ++chunk) {
            for (double& v : x) v = SweepArgument(random, ranges);
            NormDists(x.data(), SweepChunk, h, KernelPath::Scalar, want.data());
            for (double v : want) {
                zero += v == 0.0;
                subnormal += std::fpclassify(v) == FP_SUBNORMAL;
            }
            for (KernelPath path : paths) {
                ResetEntries();
                NormDists(x.data(), SweepChunk, h, path, got.data());
                ASSERT_EQ(EntriesOf(EntriesSoFar(), path).norm_dists, 1u) << KernelPathName(path) << " did not run";
                for (std::int32_t i = 0; i < SweepChunk; ++i) {
                    if (Bits(got[i]) == Bits(want[i])) continue;
                    if (mismatches++ < 5)
                        ADD_FAILURE() << KernelPathName(path) << ": x = " << std::hexfloat << x[i] << ", h = " << h
                                      << ": got " << got[i] << ", want " << want[i];
                }
            }
            swept += SweepChunk;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string names;
    for (KernelPath path : paths) names += std::string(names.empty() ? "" : " and ") + KernelPathName(path);
    figures::Figure("kernel factor sweep (%s): %llu arguments over %u bandwidths (%llu factors 0, %llu subnormal) "
                    "on %s against the scalar path: %llu factors differ (%.2f s)",
                    figures::BuildName(), static_cast<unsigned long long>(swept),
                    static_cast<unsigned>(std::size(kSweepBandwidths)),
                    static_cast<unsigned long long>(zero), static_cast<unsigned long long>(subnormal), names.c_str(),
                    static_cast<unsigned long long>(mismatches), seconds);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GE(swept, 10000000u);
    EXPECT_GT(subnormal, swept / 100) << "the sweep hardly reaches subnormal factors";
    EXPECT_GT(zero, swept / 100) << "the sweep hardly reaches the floor";
}

// ---- Estimators ------------------------------------------------------------------

enum class Special {
    None,
    NaNPredictors,     // NaN of both signs, also two in the same column
    InfPredictors,     // +-inf, so that inf - inf = NaN in some differences
    BadResponses,      // NaN and inf responses
    BadPoints,         // NaN and inf evaluation coordinates
    FloorDistance,     // 1-d rows spaced at the floor distance, just inside and outside
    KdBoundary,        // 1-d differences from kKdBoundaryArguments
};

struct DataRow {
    int line;
    std::int32_t n, d, q, m;
    double h;
    Special special;
};

// Coordinates on a grid in [-10, 10], responses in [-100, 100].
const DataRow kDataRows[] = {
    {__LINE__, 0, 2, 1, 5, 1.0, Special::None},
    {__LINE__, 1, 1, 1, 1, 1.0, Special::None},
    {__LINE__, 2, 3, 1, 3, 0.5, Special::None},
    {__LINE__, 7, 0, 1, 9, 1.0, Special::None},
    {__LINE__, 9, 1, 2, 7, 0.8, Special::None},
    {__LINE__, 17, 2, 1, 23, 1.5, Special::None},
    {__LINE__, 61, 2, 3, 37, 0.05, Special::None},   // far: most products on the floor, NaN fits
    {__LINE__, 61, 2, 1, 37, 5e3, Special::None},    // near: every weight about 1/n
    {__LINE__, 37, 4, 2, 13, 0.7, Special::None},
    {__LINE__, 83, 5, 1, 41, 1.2, Special::None},
    {__LINE__, 100, 20, 1, 45, 1.0, Special::None},  // subnormal and underflowing products
    {__LINE__, 100, 20, 1, 45, 3.0, Special::None},
    {__LINE__, 129, 8, 2, 65, 2.5, Special::None},
    {__LINE__, 257, 3, 1, 99, 0.9, Special::None},
    {__LINE__, 40, 2, 1, 19, 1e-3, Special::None},   // coefficient^2 ~ 1.6e5: large products
    {__LINE__, 30, 119, 1, 11, 1e-3, Special::None}, // coefficient^119 overflows: inf / inf
    {__LINE__, 30, 2, 1, 11, 1e-160, Special::None}, // the exponential's other reduction
    {__LINE__, 30, 2, 1, 11, 1e290, Special::None},  // coefficient * 2^-64 inexact
    {__LINE__, 30, 2, 1, 11, 0.0, Special::None},
    {__LINE__, 30, 2, 1, 11, -1.7, Special::None},
    {__LINE__, 53, 2, 1, 21, 1.0, Special::NaNPredictors},
    {__LINE__, 53, 3, 2, 21, 1.0, Special::InfPredictors},
    {__LINE__, 53, 2, 1, 21, 1.0, Special::BadResponses},
    {__LINE__, 53, 2, 1, 21, 1.0, Special::BadPoints},
    {__LINE__, 45, 1, 1, 45, 1.0, Special::FloorDistance},
    {__LINE__, 33, 1, 1, 33, BoundaryBandwidth, Special::KdBoundary},
};

struct DataSet {
    Matrix x, y, points;
};

// The special values that the rows of kind NaNPredictors .. BadPoints put in.
struct Injection {
    Special special;
    enum Where { X, Y, Points } where;
    std::int32_t r, c;
    double value;
};

const Injection kInjections[] = {
    {Special::NaNPredictors, Injection::X, 3, 0, PositiveNaN},
    {Special::NaNPredictors, Injection::X, 10, 0, NegativeNaN},  // NaN - NaN in column 0
    {Special::NaNPredictors, Injection::X, 11, 1, NegativeNaN},
    {Special::NaNPredictors, Injection::X, 40, 1, PositiveNaN},
    {Special::InfPredictors, Injection::X, 2, 0, Inf},
    {Special::InfPredictors, Injection::X, 9, 0, Inf},  // inf - inf = NaN
    {Special::InfPredictors, Injection::X, 20, 1, -Inf},
    {Special::InfPredictors, Injection::X, 21, 2, Inf},
    {Special::BadResponses, Injection::Y, 5, 0, PositiveNaN},
    {Special::BadResponses, Injection::Y, 30, 0, Inf},
    {Special::BadResponses, Injection::Y, 31, 0, -Inf},
    {Special::BadPoints, Injection::Points, 1, 0, NegativeNaN},
    {Special::BadPoints, Injection::Points, 8, 1, Inf},
    {Special::BadPoints, Injection::Points, 9, 0, -Inf},
};

DataSet MakeDataSet(const DataRow& row) {
    std::mt19937_64 random(static_cast<std::uint64_t>(row.line));
    auto coordinate = [&] { return static_cast<double>(static_cast<std::int64_t>(random() % 20001) - 10000) / 1000.0; };
    DataSet s{Matrix(row.n, row.d), Matrix(row.n, row.q), Matrix(row.m, row.d)};
    for (double& v : s.x.values) v = coordinate();
    for (double& v : s.points.values) v = coordinate();
    for (double& v : s.y.values) v = static_cast<double>(static_cast<std::int64_t>(random() % 2001) - 1000) / 10.0;
    switch (row.special) {
        case Special::None: break;
        case Special::NaNPredictors:
        case Special::InfPredictors:
        case Special::BadResponses:
        case Special::BadPoints:
            for (const Injection& i : kInjections) {
                if (i.special != row.special) continue;
                Matrix& m = i.where == Injection::X ? s.x : i.where == Injection::Y ? s.y : s.points;
                m.at(i.r, i.c) = i.value;
            }
            break;
        case Special::FloorDistance: {
            // Pairs of rows apart by just under, at and just over the floor distance.
            const double edge = std::sqrt(2.0 * 708.39599609375) * std::fabs(row.h);
            for (std::int32_t r = 0; r < row.n; ++r) {
                double gap = edge;
                for (std::int32_t i = 0; i < r % 9; ++i) gap = std::nextafter(gap, r % 2 ? 0.0 : Inf);
                s.x.at(r, 0) = static_cast<double>(r / 2) * 200.0 + (r % 2 ? gap : 0.0);
                s.points.at(r, 0) = s.x.at(r, 0) + (r % 3 == 0 ? gap : 0.0);
            }
            break;
        }
        case Special::KdBoundary: {
            // Rows at 0 and at the boundary arguments, so that both the differences
            // between rows and those from the points (at 0) are those arguments.
            for (std::int32_t r = 0; r < row.n; ++r) {
                s.x.at(r, 0) = r % 2 ? 0.0 : kKdBoundaryArguments[(r / 2) % 4];
                s.points.at(r, 0) = 0.0;
            }
            break;
        }
    }
    return s;
}

// Store budgets: none, bands of 1 and 3 blocks (so that most pairs are computed and
// the rings wrap many times), and the default (a band of half the blocks).
std::vector<std::size_t> StoreBudgets() {
    return {0, kernels::StoreDoubles(1) * sizeof(double), kernels::StoreDoubles(3) * sizeof(double),
            DefaultSymmetricStoreBytes};
}

// What the kernel products of the in-sample fits reach, over all rows of kDataRows:
// the test means something only if every kind occurs.
struct ProductKinds {
    int zero = 0, subnormal = 0, normal = 0, infinite = 0, nan = 0;
};

void CountProducts(const Matrix& x, double h, ProductKinds& kinds) {
    for (std::int32_t i = 0; i < x.rows; ++i) {
        for (std::int32_t j = 0; j < x.rows; ++j) {
            const double p = KernelProduct(x.row(i), x.row(j), x.cols, h);
            switch (std::fpclassify(p)) {
                case FP_ZERO: ++kinds.zero; break;
                case FP_SUBNORMAL: ++kinds.subnormal; break;
                case FP_NORMAL: ++kinds.normal; break;
                case FP_INFINITE: ++kinds.infinite; break;
                default: ++kinds.nan; break;
            }
        }
    }
}

TEST(KernelPaths, EstimatorsGiveTheScalarBits) {
    const RunOptions scalar{KernelPath::Scalar, 0};
    ProductKinds kinds;
    for (const DataRow& row : kDataRows) {
        const DataSet s = MakeDataSet(row);
        CountProducts(s.x, row.h, kinds);
        const Matrix fit = FitInSample(s.x, s.y, row.h, scalar);
        const Matrix loo = FitLeaveOneOut(s.x, s.y, row.h, scalar);
        const Matrix predict = PredictAt(s.x, s.y, row.h, s.points, scalar);
        for (KernelPath path : SimdPathsHere()) {
            const std::string where = std::string(KernelPathName(path)) + ", row at line " + std::to_string(row.line);
            ResetEntries();
            for (std::size_t budget : StoreBudgets()) {
                const RunOptions run{path, budget};
                const std::string with = where + ", store budget " + std::to_string(budget);
                EXPECT_EQ(FirstDifference(FitInSample(s.x, s.y, row.h, run), fit), "") << "in-sample, " << with;
                EXPECT_EQ(FirstDifference(FitLeaveOneOut(s.x, s.y, row.h, run), loo), "") << "leave-one-out, " << with;
            }
            EXPECT_EQ(FirstDifference(PredictAt(s.x, s.y, row.h, s.points, RunOptions{path, 0}), predict), "")
                << "prediction, " << where;
            // Every call with points to estimate ran the kernels of the path asked for.
            const std::uint64_t calls = (row.n > 0 ? 2 * StoreBudgets().size() : 0) + (row.m > 0 ? 1 : 0);
            EXPECT_EQ(EntriesOf(EntriesSoFar(), path).estimate, calls) << where << ": not run on its own kernels";
        }
    }
    EXPECT_GT(kinds.zero, 0);
    EXPECT_GT(kinds.subnormal, 0);
    EXPECT_GT(kinds.normal, 0);
    EXPECT_GT(kinds.infinite, 0);
    EXPECT_GT(kinds.nan, 0);
}

// The prediction over several response columns: on the scalar path each column has the
// bits of PredictAt called with that column alone, every SIMD path has the scalar bits,
// and at the training rows it gives the in-sample fit's bits, with or without a store.
TEST(KernelPaths, PredictionOverColumnsGivesEachColumnsOwnBits) {
    const RunOptions scalar{KernelPath::Scalar, 0};
    for (const DataRow& row : kDataRows) {
        const DataSet s = MakeDataSet(row);
        const std::string where = "row at line " + std::to_string(row.line);
        // Three more columns: the first negated and halved, one large, one the rows' index.
        Matrix y(s.y.rows, s.y.cols + 3);
        for (std::int32_t r = 0; r < y.rows; ++r) {
            for (std::int32_t c = 0; c < s.y.cols; ++c) y.at(r, c) = s.y.at(r, c);
            y.at(r, s.y.cols) = -0.5 * s.y.at(r, 0);
            y.at(r, s.y.cols + 1) = 1e300 * s.y.at(r, 0);
            y.at(r, s.y.cols + 2) = r;
        }
        const Matrix all = PredictAtColumns(s.x, y, row.h, s.points, scalar);
        for (std::int32_t c = 0; c < y.cols; ++c) {
            Matrix alone(y.rows, 1), column(all.rows, 1);
            for (std::int32_t r = 0; r < y.rows; ++r) alone.at(r, 0) = y.at(r, c);
            for (std::int32_t r = 0; r < all.rows; ++r) column.at(r, 0) = all.at(r, c);
            EXPECT_EQ(FirstDifference(column, PredictAt(s.x, alone, row.h, s.points, scalar)), "")
                << "column " << c << ", " << where;
        }
        const Matrix at_rows = PredictAtColumns(s.x, y, row.h, s.x, scalar);
        EXPECT_EQ(FirstDifference(at_rows, FitInSample(s.x, y, row.h, scalar)), "") << "at the rows, " << where;
        for (KernelPath path : SimdPathsHere()) {
            const std::string on = std::string(KernelPathName(path)) + ", " + where;
            EXPECT_EQ(FirstDifference(PredictAtColumns(s.x, y, row.h, s.points, RunOptions{path, 0}), all), "") << on;
            for (std::size_t budget : {std::size_t(0), DefaultSymmetricStoreBytes}) {
                EXPECT_EQ(FirstDifference(FitInSample(s.x, y, row.h, RunOptions{path, budget}), at_rows), "")
                    << "in-sample against the prediction at the rows, store budget " << budget << ", " << on;
            }
        }
    }
}

// ---- Leave-one-out fits over ranges of rows --------------------------------------

// A row count for each column count 1..8 besides those of kDataRows, with several
// response columns, so that every whole-row form of the products runs on a range.
const DataRow kRangeRows[] = {
    {__LINE__, 75, 1, 2, 0, 0.9, Special::None}, {__LINE__, 75, 2, 1, 0, 1.1, Special::None},
    {__LINE__, 75, 3, 3, 0, 1.3, Special::None}, {__LINE__, 75, 4, 1, 0, 1.5, Special::None},
    {__LINE__, 75, 5, 2, 0, 1.7, Special::None}, {__LINE__, 75, 6, 1, 0, 1.9, Special::None},
    {__LINE__, 75, 7, 4, 0, 2.1, Special::None}, {__LINE__, 75, 8, 2, 0, 2.3, Special::None},
};

// Ways to cut rows [0, n) into consecutive ranges, as the cut rows between them: none,
// at the ends (empty ranges), one row in, at odd places and off the block boundaries,
// the same place twice (an empty range inside), into 2, 3 and 8 nearly equal ranges,
// and (for up to 64 rows) after every row.
std::vector<std::vector<std::int32_t>> CutsOf(std::int32_t n) {
    std::vector<std::vector<std::int32_t>> cuts = {{}, {0}, {n}, {0, 0, n}, {1}, {n - 1}, {3, 11, 12, 29},
                                                   {5, 5, 21}, {9, 17, 18, 47}};
    for (std::int32_t parts : {2, 3, 8}) {
        std::vector<std::int32_t> even;
        for (std::int32_t k = 1; k < parts; ++k) even.push_back(static_cast<std::int32_t>(std::int64_t(n) * k / parts));
        cuts.push_back(even);
    }
    if (n <= 64) {
        std::vector<std::int32_t> every;
        for (std::int32_t r = 1; r < n; ++r) every.push_back(r);
        cuts.push_back(every);
    }
    for (std::vector<std::int32_t>& c : cuts)
        for (std::int32_t& r : c) r = r < 0 ? 0 : r > n ? n : r;
    return cuts;
}

std::string Described(const std::vector<std::int32_t>& cuts) {
    std::string text = "cuts {";
    for (std::int32_t r : cuts) text += " " + std::to_string(r);
    return text + " }";
}

// A quiet NaN that no estimator writes (they write CanonicalNaN), in the rows not fitted.
const double Unwritten = FromBits(0x7FF80000DEADBEEFu);

// Every cut of the rows, each range fitted on its own into one result, gives the full
// call's bits on every path and store, and a range leaves the rows outside it as they
// were. So do the ranges fitted with one FitScratch kept through all the cases, whose
// buffers then hold what fits of other sizes, paths and stores left in them.
TEST(KernelPaths, LeaveOneOutRowsGiveTheFullFitsBits) {
    FitScratch scratch;
    std::vector<DataRow> rows(std::begin(kDataRows), std::end(kDataRows));
    rows.insert(rows.end(), std::begin(kRangeRows), std::end(kRangeRows));
    std::vector<KernelPath> paths = SimdPathsHere();
    paths.insert(paths.begin(), KernelPath::Scalar);
    for (const DataRow& row : rows) {
        const DataSet s = MakeDataSet(row);
        const Matrix want = FitLeaveOneOut(s.x, s.y, row.h, RunOptions{KernelPath::Scalar, 0});
        for (KernelPath path : paths) {
            for (std::size_t budget : path == KernelPath::Scalar ? std::vector<std::size_t>{0} : StoreBudgets()) {
                const RunOptions run{path, budget};
                const std::string where = std::string(KernelPathName(path)) + ", store budget " +
                                          std::to_string(budget) + ", row at line " + std::to_string(row.line);
                for (const std::vector<std::int32_t>& cuts : CutsOf(row.n)) {
                    for (bool kept : {false, true}) {
                        Matrix got(row.n, row.q);
                        std::fill(got.values.begin(), got.values.end(), Unwritten);
                        std::int32_t first = 0;
                        for (std::size_t k = 0; k <= cuts.size(); ++k) {
                            const std::int32_t last = k < cuts.size() ? cuts[k] : row.n;
                            if (kept) {
                                FitLeaveOneOutRows(s.x, s.y, row.h, first, last, got, run, scratch);
                            } else {
                                FitLeaveOneOutRows(s.x, s.y, row.h, first, last, got, run);
                            }
                            first = last;
                        }
                        EXPECT_EQ(FirstDifference(got, want), "")
                            << where << ", " << Described(cuts) << (kept ? ", scratch kept" : "");
                    }
                }
                if (row.n < 3) continue;
                Matrix middle(row.n, row.q);
                std::fill(middle.values.begin(), middle.values.end(), Unwritten);
                const std::int32_t a = row.n / 3, b = row.n - row.n / 3;
                FitLeaveOneOutRows(s.x, s.y, row.h, a, b, middle, run);
                for (std::int32_t r = 0; r < row.n; ++r) {
                    for (std::int32_t c = 0; c < row.q; ++c) {
                        const double expected = r >= a && r < b ? want.at(r, c) : Unwritten;
                        EXPECT_EQ(Bits(middle.at(r, c)), Bits(expected)) << where << ", row " << r << " of [" << a
                                                                         << ", " << b << ")";
                    }
                }
            }
        }
    }
}

TEST(KernelPaths, LeaveOneOutRowsRefuseWhatIsNotARangeOfTheRows) {
    const DataSet s = MakeDataSet(kRangeRows[1]);
    const std::int32_t n = s.x.rows;
    struct Bad {
        int line;
        std::int32_t first, last, fitted_rows, fitted_cols;
    };
    const Bad cases[] = {
        {__LINE__, -1, 3, n, 1}, {__LINE__, 4, 3, n, 1},     {__LINE__, 0, n + 1, n, 1},
        {__LINE__, n, n + 1, n, 1}, {__LINE__, 0, 3, n - 1, 1}, {__LINE__, 0, 3, n, 2},
    };
    for (const Bad& c : cases) {
        Matrix fitted(c.fitted_rows, c.fitted_cols);
        for (KernelPath path : {KernelPath::Scalar, KernelPath::Sse2}) {
            EXPECT_THROW(FitLeaveOneOutRows(s.x, s.y, 1.0, c.first, c.last, fitted, RunOptions{path, 0}),
                         std::invalid_argument)
                << "case at line " << c.line;
        }
    }
}

}  // namespace
}  // namespace gavrel
