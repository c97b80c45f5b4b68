// A fit's rows split over threads (workers.hpp): the ranges, the tasks each run once
// with a task's exception carried to the caller, and the fits of both methods with the
// serial fit's bits for any thread count. On Windows, the module's runner when a
// thread cannot be started.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bits.hpp"
#include "loo_score.hpp"
#include "test_workers.hpp"
#include "workers.hpp"

#ifdef _WIN32
#include <windows.h>

#include "windows_workers.hpp"
#endif

namespace gavrel::method {
namespace {

TEST(Workers, RowRangesCoverTheRowsInOrder) {
    struct Row {
        int line;
        std::int32_t n;
        int parts;
        int ranges;  // how many ranges
    };
    const Row rows[] = {
        {__LINE__, 0, 4, 0},    {__LINE__, 1, 8, 1},    {__LINE__, 7, 3, 1},      {__LINE__, 17, 2, 2},
        {__LINE__, 17, 8, 2},   {__LINE__, 1000, 1, 1}, {__LINE__, 1000, 3, 3},   {__LINE__, 1000, 8, 8},
        {__LINE__, 20000, 8, 8}, {__LINE__, 63, 0, 1},  {__LINE__, 64, 8, 8},     {__LINE__, 65, 8, 8},
    };
    for (const Row& row : rows) {
        const auto ranges = RowRanges(row.n, row.parts);
        ASSERT_EQ(static_cast<int>(ranges.size()), row.ranges) << "row at line " << row.line;
        std::int32_t next = 0;
        for (const auto& [first, last] : ranges) {
            EXPECT_EQ(first, next) << "row at line " << row.line;
            EXPECT_LT(first, last) << "row at line " << row.line;
            EXPECT_EQ(first % 8, 0) << "row at line " << row.line;
            next = last;
        }
        EXPECT_EQ(next, row.n) << "row at line " << row.line;
    }
}

// Three ranges per thread, shared among the fits run at once, none below the smallest
// task; a fit too small for a task of its own runs as one range. Small fits run two per
// thread at once, large ones one at a time.
TEST(Workers, RangesAndFitsAtOnceForTheWorkOfTheFit) {
    const Workers eight{8, [](int, const std::function<void(int)>&) {}};
    struct Row {
        int line;
        Workers workers;
        std::int32_t n, d;
        int fits;
        int ranges, at_once;
    };
    const Row rows[] = {
        {__LINE__, Workers{}, 20000, 2, 1, 1, 1},
        {__LINE__, eight, 20000, 2, 1, 24, 1},  // 8e8 factors
        {__LINE__, eight, 1000, 3, 1, 24, 16},  // 3e6 factors
        {__LINE__, eight, 1000, 3, 4, 6, 16},
        {__LINE__, eight, 1000, 3, 7, 3, 16},
        {__LINE__, eight, 1000, 3, 16, 1, 16},
        {__LINE__, eight, 3000, 3, 1, 24, 16},   // 2.7e7 factors
        {__LINE__, eight, 3500, 3, 1, 24, 1},    // 3.7e7 factors
        {__LINE__, eight, 400, 2, 1, 4, 16},     // 320,000 factors
        {__LINE__, eight, 1024, 1, 1, 16, 16},   // 2^20 factors
        {__LINE__, eight, 1024, 0, 1, 16, 16},
        {__LINE__, eight, 200, 1, 1, 1, 16},
        {__LINE__, Workers{8, {}}, 1000, 3, 1, 24, 1},  // no runner: one fit at a time
        {__LINE__, Workers{8, {}, 0}, 20, 1, 1, 24, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RangesFor(row.workers, row.n, row.d, row.fits), row.ranges) << "row at line " << row.line;
        EXPECT_EQ(FitsAtOnce(row.workers, row.n, row.d), row.at_once) << "row at line " << row.line;
    }
}

TEST(Workers, DefaultThreadsFromTheLogicalProcessors) {
    EXPECT_EQ(DefaultThreads(0), 1);
    EXPECT_EQ(DefaultThreads(1), 1);
    EXPECT_EQ(DefaultThreads(5), 5);
    EXPECT_EQ(DefaultThreads(8), MaxDefaultThreads);
    EXPECT_EQ(DefaultThreads(64), MaxDefaultThreads);
}

// Every task runs once, with or without a runner; the lowest-numbered task's exception
// reaches the caller, of its own type, once every task has run.
TEST(Workers, EveryTaskRunsOnceAndTheFirstFailureIsThrown) {
    for (const Workers& workers : {Workers{}, TestWorkers(5)}) {
        std::vector<int> runs(5, 0);
        RunTasks(workers, 5, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
        EXPECT_EQ(runs, std::vector<int>(5, 1));

        std::vector<int> failing_runs(5, 0);
        const auto failing = [&](int i) {
            ++failing_runs[static_cast<std::size_t>(i)];
            if (i == 3) throw std::runtime_error("task 3");
            if (i == 1) throw std::bad_alloc();
        };
        EXPECT_THROW(RunTasks(workers, 5, failing), std::bad_alloc);
        EXPECT_EQ(failing_runs, std::vector<int>(5, 1));
    }
}

// Data of 203 rows (a partial last block) and three columns, responses with a NaN.
struct Fixture {
    Column y;
    std::vector<Column> x;
};

Fixture MakeFixture() {
    Fixture f{Column(203), std::vector<Column>(3, Column(203))};
    for (std::size_t r = 0; r < f.y.size(); ++r) {
        const double t = static_cast<double>(r);
        f.x[0][r] = std::sin(0.37 * t) * 3.0;
        f.x[1][r] = std::fmod(t * 7.3, 11.0);
        f.x[2][r] = t * 0.05;
        f.y[r] = f.x[0][r] * f.x[1][r] - std::cos(f.x[2][r]);
    }
    f.y[40] = std::nan("");
    return f;
}

TEST(Workers, LeaveOneOutFitsHaveTheSerialBits) {
    const Fixture f = MakeFixture();
    const std::vector<double> h = {0.6, 1.4, 2.0};
    Column finite_y = f.y;
    finite_y[40] = 0.5;
    for (const Method method : {Method::Constant, Method::Linear}) {
        const Column serial = LeaveOneOutFit(method, f.y, f.x, h);
        const Score serial_score = CvScore(method, f.y, f.x, h);
        for (int threads : {1, 2, 3, 8, 64}) {
            const std::string where = std::string(method == Method::Linear ? "linear" : "constant") + ", " +
                                      std::to_string(threads) + " threads";
            for (const Workers& workers : {TestWorkers(threads), Workers{threads, {}, 0}}) {
                const Column fit = LeaveOneOutFit(method, f.y, f.x, h, workers);
                ASSERT_EQ(fit.size(), serial.size()) << where;
                for (std::size_t r = 0; r < fit.size(); ++r)
                    EXPECT_EQ(Bits(fit[r]), Bits(serial[r])) << where << ", row " << r;
                LeaveOneOutScorer scorer(method, f.y, f.x, workers);
                EXPECT_EQ(Bits(scorer.Fit(h)[7]), Bits(serial[7])) << where;
                // Several candidates at once, each with its own bits (the responses
                // without their NaN, so that the scores have values).
                const std::vector<std::vector<double>> candidates = {
                    h, {0.3, 2.0, 1.0}, {5.0, 0.9, 0.4}, {0.01, 0.01, 0.01}};
                LeaveOneOutScorer finite(method, finite_y, f.x, workers);
                const std::vector<Score> scores = finite.Scores(candidates);
                ASSERT_EQ(scores.size(), candidates.size()) << where;
                for (std::size_t k = 0; k < candidates.size(); ++k) {
                    const Score alone = CvScore(method, finite_y, f.x, candidates[k]);
                    EXPECT_EQ(scores[k].scored, alone.scored) << where << ", candidate " << k;
                    EXPECT_EQ(Bits(scores[k].value), Bits(alone.value)) << where << ", candidate " << k;
                }
                const Score score = CvScore(method, f.y, f.x, h, workers);
                EXPECT_EQ(score.scored, serial_score.scored) << where;
                EXPECT_EQ(Bits(score.value), Bits(serial_score.value)) << where;
            }
        }
    }
}

#ifdef _WIN32
// A team's threads that cannot be started: every task still runs once, on the calling
// thread when none started; the team serves fit after fit.
HANDLE StartEvenOnly(LPTHREAD_START_ROUTINE procedure, void* parameter) {
    static int calls = 0;
    return calls++ % 2 == 0 ? automation::StartWindowsThread(procedure, parameter) : nullptr;
}

HANDLE StartNone(LPTHREAD_START_ROUTINE, void*) { return nullptr; }

TEST(Workers, WindowsThreadsThatCannotStartAreDoneWithout) {
    const DWORD caller = GetCurrentThreadId();
    for (const automation::ThreadStarter start : {automation::StartWindowsThread, StartEvenOnly, StartNone}) {
        automation::WindowsThreadTeam team(8, start);
        for (int fit = 0; fit < 3; ++fit) {
            std::vector<DWORD> ran_on(7, 0);
            std::vector<int> runs(7, 0);
            team.Run(7, [&](int i) {
                ++runs[static_cast<std::size_t>(i)];
                ran_on[static_cast<std::size_t>(i)] = GetCurrentThreadId();
            });
            EXPECT_EQ(runs, std::vector<int>(7, 1)) << "fit " << fit;
            if (start == StartNone) {
                for (DWORD id : ran_on) EXPECT_EQ(id, caller) << "fit " << fit;
            }
        }
        EXPECT_EQ(team.started(), start == StartNone ? 0 : start == StartEvenOnly ? 1 : 7);
    }
    EXPECT_GE(automation::LogicalProcessors(), 1);
}

// Runs in quick succession, of more tasks than threads and of fewer: every task of
// every run runs once, and none of a run is left running when the next begins (a
// thread that joins a run late must find it over, not take a task of the next).
TEST(Workers, WindowsTeamRunsEachTaskOnceInRunAfterRun) {
    automation::WindowsThreadTeam team(8);
    std::vector<std::atomic<int>> runs(64);
    std::atomic<int> in_flight{0};
    for (int run = 0; run < 400; ++run) {
        const int tasks = run % 3 == 0 ? 3 : run % 3 == 1 ? 24 : 64;
        for (std::atomic<int>& r : runs) r.store(0);
        team.Run(tasks, [&](int i) {
            in_flight.fetch_add(1);
            runs[static_cast<std::size_t>(i)].fetch_add(1);
            in_flight.fetch_sub(1);
        });
        ASSERT_EQ(in_flight.load(), 0) << "run " << run;
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), i < tasks ? 1 : 0) << "run " << run << ", task " << i;
        }
    }
}
#endif

}  // namespace
}  // namespace gavrel::method
