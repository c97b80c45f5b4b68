// GavrelMethods.dll under a host's worst behaviour: eight threads at once, calls in
// flight each with workers of their own, each of the module's allocations refused in
// turn, and a long run of object arguments. Every export is called on small tables, for
// both methods, some with "missing" "omit" and missing cells; skipped unless --methods
// names the module.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "allocation_watch.hpp"
#include "option_pairs.hpp"
#include "random_source.hpp"
#include "reliability_main.hpp"
#include "tables.hpp"
#include "value_object.hpp"

namespace gavrel::reliability {
namespace {

// The search last: the slowest call.
enum class MethodsExport { Fit, LooFit, Predict, CvScore, Slope, Band, CvGrid, Bandwidth, Count };

// One call's data: the tables, the bandwidths and whether the method is linear.
struct MethodsData {
    MethodsExport which = MethodsExport::Fit;
    Matrix x, y, h, points;
    bool linear = false;
    bool objects = false;
    VARTYPE element = VT_VARIANT;
    int threads = 0;  // the "threads" option (the exports that score leave-one-out fits, the band); 0: not given
    bool at_rows = false;  // the slopes and the band at the training rows (points Empty)
    bool omit = false;     // "missing" "omit"; a NaN in the tables is a missing cell
    int seed = 1;          // the band's
};

// Makes a row or two of the training tables, and one point, missing (NaN, which the
// call's tables hold as missing cells), and the call omit them.
void OmitSomeRows(RandomSource& random, MethodsData& data) {
    data.omit = true;
    data.element = VT_VARIANT;
    for (int k = random.Between(1, 2); k > 0; --k) {
        const std::int32_t r = random.Between(0, data.x.rows - 1);
        if (random.Percent(30))
            data.y.at(r, 0) = std::nan("");
        else
            data.x.at(r, random.Between(0, data.x.cols - 1)) = std::nan("");
    }
    data.points.at(random.Between(0, data.points.rows - 1), 0) = std::nan("");
}

// Call k of `stream`; a third of them omit a row or two (with `omitting`).
MethodsData MethodsDataFor(std::uint64_t stream, std::uint64_t k, bool omitting = true) {
    RandomSource random = RandomSource::ForCall(stream, k);
    MethodsData data;
    data.which = static_cast<MethodsExport>(k % static_cast<std::uint64_t>(MethodsExport::Count));
    const std::int32_t n = random.Between(12, 24), d = random.Between(1, 3);
    data.x = Matrix(n, d);
    data.y = Matrix(n, 1);
    data.h = Matrix(1, d);
    data.points = Matrix(random.Between(1, 6), d);
    for (double& v : data.x.values) v = static_cast<double>(random.Between(-10000, 10000)) / 1000.0;
    for (double& v : data.points.values) v = static_cast<double>(random.Between(-12000, 12000)) / 1000.0;
    for (double& v : data.y.values) v = static_cast<double>(random.Between(-100000, 100000)) / 100.0;
    for (double& v : data.h.values) v = 1.0 + static_cast<double>(random.Below(300)) / 64.0;
    data.linear = random.Percent(50);
    data.objects = random.Percent(33);
    data.element = random.Percent(50) ? VT_VARIANT : VT_R8;
    data.at_rows = random.Percent(50);
    data.seed = random.Between(0, 1000);
    const bool omit = random.Percent(30);
    if (omit && omitting) OmitSomeRows(random, data);
    return data;
}

// A call on n rows of two predictors (n / 2 points), large enough that its work splits
// over several threads.
MethodsData LargeData(std::uint64_t k, MethodsExport which, std::int32_t n) {
    RandomSource random = RandomSource::ForCall(200, k);
    MethodsData data = MethodsDataFor(200, k, false);
    data.which = which;
    data.x = Matrix(n, 2);
    data.y = Matrix(n, 1);
    data.h = Matrix(1, 2);
    data.points = Matrix(n / 2, 2);
    for (double& v : data.x.values) v = static_cast<double>(random.Between(-10000, 10000)) / 1000.0;
    for (double& v : data.points.values) v = static_cast<double>(random.Between(-12000, 12000)) / 1000.0;
    for (double& v : data.y.values) v = static_cast<double>(random.Between(-100000, 100000)) / 100.0;
    data.h.values = {1.5, 2.5};
    return data;
}

// One call with every table argument held for it; the result belongs to the caller.
class MethodsCall {
public:
    explicit MethodsCall(const MethodsData& data)
        : data_(data),
          y_(data.y, data.element, data.objects, data.omit),
          x_(data.x, data.element, data.objects, data.omit),
          h_(data.h, data.element, data.objects),
          points_(data.points, data.element, data.objects, data.omit) {
        VARIANT method = host::Text(data.linear ? L"linear" : L"constant");
        VARIANT omit = host::Text(L"omit");
        const bool searching = data.which == MethodsExport::CvGrid || data.which == MethodsExport::Bandwidth;
        std::vector<std::pair<const wchar_t*, VARIANT>> pairs = {{L"method", method}};
        if (searching) pairs.emplace_back(L"gridSize", host::Number(6.0));
        if (data.threads > 0) pairs.emplace_back(L"threads", host::Number(data.threads));
        if (data.omit) pairs.emplace_back(L"missing", omit);
        if (data.which == MethodsExport::Band) {
            pairs.emplace_back(L"level", host::Number(0.9));
            pairs.emplace_back(L"replicates", host::Number(19.0));
            pairs.emplace_back(L"seed", host::Number(data.seed));
        }
        options_ = host::Options(pairs);
        VariantClear(&method);
        VariantClear(&omit);
    }
    ~MethodsCall() { VariantClear(&options_); }
    MethodsCall(const MethodsCall&) = delete;
    MethodsCall& operator=(const MethodsCall&) = delete;

    VARIANT Run() const {
        const host::MethodsModule& m = MethodsModule();
        VARIANT result;
        const bool searching = data_.which == MethodsExport::CvGrid || data_.which == MethodsExport::Bandwidth;
        y_.HandOver();
        x_.HandOver();
        if (!searching) h_.HandOver();
        switch (data_.which) {
            case MethodsExport::Fit: m.fit(&result, y_.argument, x_.argument, h_.argument, options_); break;
            case MethodsExport::LooFit: m.loo_fit(&result, y_.argument, x_.argument, h_.argument, options_); break;
            case MethodsExport::Predict:
                points_.HandOver();
                m.predict(&result, y_.argument, x_.argument, h_.argument, points_.argument, options_);
                break;
            case MethodsExport::CvScore: m.cv_score(&result, y_.argument, x_.argument, h_.argument, options_); break;
            case MethodsExport::Slope:
            case MethodsExport::Band: {
                VARIANT points;
                VariantInit(&points);
                if (!data_.at_rows) {
                    points_.HandOver();
                    points = points_.argument;
                }
                (data_.which == MethodsExport::Slope ? m.slope : m.band)(&result, y_.argument, x_.argument,
                                                                         h_.argument, points, options_);
                break;
            }
            case MethodsExport::CvGrid: m.cv_grid(&result, y_.argument, x_.argument, options_); break;
            default: m.bandwidth(&result, y_.argument, x_.argument, nullptr, nullptr, options_); break;
        }
        return result;
    }
    long Faults() const { return y_.Faults() + x_.Faults() + h_.Faults() + points_.Faults(); }

private:
    MethodsData data_;
    HeldTable y_, x_, h_, points_;
    VARIANT options_;
};

#define SKIP_WITHOUT_METHODS() \
    if (MethodsModule().handle == nullptr) GTEST_SKIP() << "no --methods module given"

constexpr int ThreadCount = 8;
constexpr int CallsPerThread = 36;

struct Outcome {
    std::vector<std::uint64_t> bits;
    long faults = 0;
};

Outcome CallOnce(const MethodsData& data) {
    const MethodsCall call(data);
    VARIANT result = call.Run();
    Outcome outcome;
    outcome.bits = ResultBits(result);
    VariantClear(&result);
    outcome.faults = call.Faults();
    return outcome;
}

TEST(MethodsConcurrency, EightThreadsGiveTheBitsOfSerialCalls) {
    SKIP_WITHOUT_METHODS();
    std::vector<std::vector<Outcome>> concurrent(ThreadCount);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([t, &concurrent, &ready] {
            ++ready;
            while (ready.load() < ThreadCount) std::this_thread::yield();
            for (int k = 0; k < CallsPerThread; ++k) concurrent[t].push_back(CallOnce(MethodsDataFor(t + 1, k)));
        });
    for (std::thread& thread : threads) thread.join();
    int compared = 0;
    for (int t = 0; t < ThreadCount; ++t)
        for (int k = 0; k < CallsPerThread; ++k) {
            const Outcome serial = CallOnce(MethodsDataFor(t + 1, k));
            ASSERT_GE(serial.bits.size(), 2u) << "thread " << t << " call " << k << " gave no table";
            EXPECT_EQ(concurrent[t][k].bits, serial.bits) << "thread " << t << " call " << k;
            EXPECT_EQ(concurrent[t][k].faults + serial.faults, 0) << "thread " << t << " call " << k;
            ++compared;
        }
    Figure("methods concurrency (%d-bit): %d threads x %d calls of GavrelMethods.dll's exports; %d compared with the "
           "same calls made serially",
           static_cast<int>(sizeof(void*) * 8), ThreadCount, CallsPerThread, compared);
}

// Several calls in flight, each splitting its leave-one-out fits or its band's points
// over threads of its own (tables large enough for several ranges): every result has the
// bits of the same call made alone on one thread.
TEST(MethodsConcurrency, CallsWithTheirOwnWorkersGiveTheBitsOfSerialCalls) {
    SKIP_WITHOUT_METHODS();
    const MethodsExport exports[] = {MethodsExport::LooFit, MethodsExport::CvScore, MethodsExport::Band,
                                     MethodsExport::LooFit, MethodsExport::CvScore, MethodsExport::Band};
    constexpr int Calls = static_cast<int>(std::size(exports));
    std::vector<MethodsData> data;
    for (int t = 0; t < Calls; ++t) {
        MethodsData one = LargeData(static_cast<std::uint64_t>(t), exports[t], 700 + 37 * t);
        one.linear = t % 2 == 1;
        one.at_rows = t < 3;
        one.threads = 3 + t;
        data.push_back(one);
    }
    std::vector<Outcome> concurrent(Calls);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Calls; ++t)
        threads.emplace_back([t, &data, &concurrent, &ready] {
            ++ready;
            while (ready.load() < Calls) std::this_thread::yield();
            concurrent[t] = CallOnce(data[t]);
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < Calls; ++t) {
        MethodsData serial = data[t];
        serial.threads = 1;
        const Outcome want = CallOnce(serial);
        ASSERT_GE(want.bits.size(), 2u) << "call " << t << " gave no table";
        EXPECT_EQ(concurrent[t].bits, want.bits) << "call " << t;
        EXPECT_EQ(concurrent[t].faults + want.faults, 0) << "call " << t;
    }
    Figure("methods concurrency with workers (%d-bit): %d calls in flight (leave-one-out fits, CV scores, bands), 3 "
           "to 8 threads each, the bits of the same calls on one thread",
           static_cast<int>(sizeof(void*) * 8), Calls);
}

// The band's points split over 2, 3 and 8 threads give the bits of one thread, for both
// methods, at the rows and at points, with rows left out for missing cells and without.
TEST(MethodsConcurrency, BandOnTwoThreeAndEightThreadsGivesTheBitsOfOne) {
    SKIP_WITHOUT_METHODS();
    int compared = 0;
    for (bool linear : {false, true})
        for (bool at_rows : {false, true}) {
            MethodsData data = LargeData(linear * 2 + at_rows, MethodsExport::Band, 300);
            data.linear = linear;
            data.at_rows = at_rows;
            if (linear == at_rows) {
                RandomSource random(static_cast<std::uint64_t>(compared) + 1);
                OmitSomeRows(random, data);
            }
            data.threads = 1;
            const Outcome want = CallOnce(data);
            ASSERT_GE(want.bits.size(), 2u) << "linear " << linear << " at rows " << at_rows << " gave no table";
            for (int threads : {2, 3, 8}) {
                data.threads = threads;
                const Outcome got = CallOnce(data);
                EXPECT_EQ(got.bits, want.bits) << "linear " << linear << " at rows " << at_rows << ", " << threads
                                               << " threads";
                EXPECT_EQ(got.faults, 0);
                ++compared;
            }
        }
    Figure("methods band on threads (%d-bit): %d bands on 2, 3 and 8 threads, the bits of one thread",
           static_cast<int>(sizeof(void*) * 8), compared);
}

// What refusing each of the module's allocations in turn gave.
struct Refusals {
    std::size_t num = 0;           // calls that gave #NUM!
    std::size_t done_without = 0;  // calls that gave the ordinary bits
    std::size_t held_once = 0;     // calls that held blocks, but not when made again
};

// Refuses each of the module's allocations for `call` in turn: every call gives #NUM!
// or, where the module can do without the block, the bits of `reference`, and holds no
// block of its own when it returns. The runtime keeps for good what it allocates at the
// first exception that takes a path (a thread, a chain of frames), so a call that holds
// blocks is made again: a block it leaks it holds again.
void RefuseEachAllocation(AllocationWatch& watch, const MethodsCall& call, const VARIANT& reference,
                          std::size_t requests, const std::string& what, Refusals& refusals) {
    for (std::size_t k = 0; k < requests; ++k) {
        watch.Reset();
        watch.RefuseRequest(k);
        VARIANT result = call.Run();
        if (watch.blocks_held() != 0) {
            watch.Reset();
            watch.RefuseRequest(k);
            VARIANT again = call.Run();
            EXPECT_EQ(watch.blocks_held(), 0) << what << " request " << k << ": blocks not freed";
            VariantClear(&again);
            ++refusals.held_once;
        }
        if (V_VT(&result) == VT_ERROR && V_ERROR(&result) == GAVREL_SCODE_NUM) {
            ++refusals.num;
        } else {
            // Only a fit's store of symmetric kernel products can be done without.
            EXPECT_EQ(ResultBits(result), ResultBits(reference)) << what << " request " << k;
            ++refusals.done_without;
        }
        VariantClear(&result);
    }
}

TEST(MethodsMemory, EachAllocationRefusedInTurnGivesNum) {
    SKIP_WITHOUT_METHODS();
    AllocationWatch watch(MethodsModule().handle);
    ASSERT_TRUE(watch.installed());
    Refusals refusals;
    for (int e = 0; e < static_cast<int>(MethodsExport::Count); ++e)
        for (bool linear : {false, true})
            for (bool omit : {false, true}) {
                const auto which = static_cast<MethodsExport>(e);
                if (omit && which == MethodsExport::Bandwidth) continue;  // the slowest; its reading is CvGrid's
                MethodsData data = MethodsDataFor(99, static_cast<std::uint64_t>(e), false);
                data.which = which;
                data.linear = linear;
                data.objects = true;
                if (omit) {
                    RandomSource random(static_cast<std::uint64_t>(e) + 1);
                    OmitSomeRows(random, data);
                }
                const MethodsCall call(data);
                watch.Reset();
                VARIANT reference = call.Run();
                const std::size_t requests = watch.requests();
                const std::string what = "export " + std::to_string(e) + (linear ? " linear" : " constant") +
                                         (omit ? " omitting rows" : "");
                EXPECT_EQ(watch.blocks_held(), 0) << what;
                ASSERT_GT(requests, 0u);
                ASSERT_NE(V_VT(&reference), VT_ERROR) << what;
                RefuseEachAllocation(watch, call, reference, requests, what, refusals);
                EXPECT_EQ(call.Faults(), 0) << what;
                watch.Reset();
                VARIANT again = call.Run();
                EXPECT_EQ(ResultBits(again), ResultBits(reference)) << what;
                VariantClear(&again);
                VariantClear(&reference);
            }
    Figure("methods refused allocations (%d-bit): %u calls of GavrelMethods.dll, each with one allocation refused, "
           "gave #NUM!; %u gave the bits of an ordinary call; %u held the runtime's first-time blocks, none again",
           static_cast<int>(sizeof(void*) * 8), static_cast<unsigned>(refusals.num),
           static_cast<unsigned>(refusals.done_without), static_cast<unsigned>(refusals.held_once));
}

// The band's points split over three threads, each allocation refused in turn, whichever
// thread asks for it: #NUM! or the ordinary bits, no block held, no crash.
TEST(MethodsMemory, BandOnThreadsWithEachAllocationRefusedGivesNum) {
    SKIP_WITHOUT_METHODS();
    AllocationWatch watch(MethodsModule().handle);
    ASSERT_TRUE(watch.installed());
    Refusals refusals;
    for (bool linear : {false, true}) {
        MethodsData data = LargeData(7, MethodsExport::Band, 200);
        data.linear = linear;
        data.at_rows = !linear;
        data.threads = 3;
        const MethodsCall call(data);
        watch.Reset();
        VARIANT reference = call.Run();
        const std::size_t requests = watch.requests();
        ASSERT_NE(V_VT(&reference), VT_ERROR) << "linear " << linear;
        RefuseEachAllocation(watch, call, reference, requests, linear ? "linear band" : "constant band", refusals);
        EXPECT_EQ(call.Faults(), 0);
        VariantClear(&reference);
    }
    Figure("methods band on threads, refused allocations (%d-bit): %u calls gave #NUM!, %u the ordinary bits, %u "
           "held the runtime's first-time blocks, none again",
           static_cast<int>(sizeof(void*) * 8), static_cast<unsigned>(refusals.num),
           static_cast<unsigned>(refusals.done_without), static_cast<unsigned>(refusals.held_once));
}

TEST(MethodsMemory, TwentyThousandCallsWithObjectsLeaveMemoryFlat) {
    SKIP_WITHOUT_METHODS();
    std::vector<MethodsData> data;
    for (int e = 0; e < static_cast<int>(MethodsExport::Count); ++e) {
        MethodsData d = MethodsDataFor(7, static_cast<std::uint64_t>(e));
        d.which = static_cast<MethodsExport>(e);
        d.objects = true;
        if (d.which == MethodsExport::Bandwidth) d.linear = false;  // the search is the slowest call
        data.push_back(d);
    }
    std::vector<std::unique_ptr<MethodsCall>> calls;
    for (const MethodsData& d : data) calls.push_back(std::make_unique<MethodsCall>(d));
    std::uint64_t tables = 0, errors = 0;
    auto one_call = [&](std::uint64_t i) {
        // The search, the slowest call, once in a hundred.
        std::size_t k = i % (calls.size() - 1);
        if (i % 100 == 99) k = calls.size() - 1;
        VARIANT result = calls[k]->Run();
        (V_VT(&result) == VT_ERROR ? errors : tables) += 1;
        VariantClear(&result);
    };
    for (std::uint64_t i = 0; i < 1000; ++i) one_call(i);
    const std::uint64_t count = 20000;
    const std::uint64_t before = PrivateBytes();
    tables = errors = 0;
    for (std::uint64_t i = 0; i < count; ++i) one_call(i);
    const long long growth = static_cast<long long>(PrivateBytes()) - static_cast<long long>(before);
    for (const auto& call : calls) EXPECT_EQ(call->Faults(), 0);
    EXPECT_EQ(errors, 0u);
    Figure("methods long run (%d-bit): %llu calls of GavrelMethods.dll with object arguments (%llu tables, %llu "
           "errors): growth %+lld bytes",
           static_cast<int>(sizeof(void*) * 8), static_cast<unsigned long long>(count),
           static_cast<unsigned long long>(tables), static_cast<unsigned long long>(errors), growth);
    EXPECT_LT(growth, 1 << 20);
}

}  // namespace
}  // namespace gavrel::reliability
