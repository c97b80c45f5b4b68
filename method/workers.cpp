/*
 * Splits leave-one-out fits into tasks over ranges of rows and runs them through the caller's
 * runner. FitLeaveOneOutOn and FitsLeaveOneOutOn both lead to FitsOn, which asks RangesFor how
 * finely to split, takes the ranges from RowRanges, reserves one scratch slot per task and hands
 * the tasks to RunTasks. The tasks read the same predictors and responses and write separate rows
 * of results allocated beforehand, so the scratch slots are the only state they contend for. Where
 * a split does not pay, the serial core fit runs instead.
 */
#include "workers.hpp"

#include <algorithm>
#include <exception>

#include "regression.hpp"

namespace gavrel::method {

void ScratchPool::Reserve(std::size_t tasks) {
    while (slots_.size() < tasks) slots_.push_back(std::make_unique<Slot>());
}

// Spins over the slots until one is free. The wait ends because a run reserves a slot per task
// beforehand; with fewer slots than running tasks it would burn a core until a Release.
std::size_t ScratchPool::Take() {
    for (;;) {
        for (std::size_t k = 0; k < slots_.size(); ++k) {
            // The plain load skips taken slots cheaply, and the exchange decides between threads
            // that saw the same free slot. Its acquire pairs with the release in Release, so the
            // new holder sees the last task's writes to the scratch as finished.
            if (!slots_[k]->taken.load(std::memory_order_relaxed) &&
                !slots_[k]->taken.exchange(true, std::memory_order_acquire)) {
                return k;
            }
        }
    }
}

void ScratchPool::Release(std::size_t slot) { slots_[slot]->taken.store(false, std::memory_order_release); }

namespace {

// A slot of the pool for one task.
class TakenScratch {
public:
    // Holding the slot through an object gives it back even when the fit throws; a slot lost that
    // way would stay taken in the pool for later runs.
    explicit TakenScratch(ScratchPool& pool) : pool_(pool), slot_(pool.Take()) {}
    ~TakenScratch() { pool_.Release(slot_); }
    TakenScratch(const TakenScratch&) = delete;
    TakenScratch& operator=(const TakenScratch&) = delete;
    FitScratch& get() { return pool_[slot_]; }

private:
    ScratchPool& pool_;
    std::size_t slot_;
};

std::int64_t FactorsOf(std::int32_t n, std::int32_t d) { return static_cast<std::int64_t>(n) * n * (d > 1 ? d : 1); }

}  // namespace

int DefaultThreads(int logical_processors) {
    if (logical_processors < 1) return 1;
    return logical_processors < MaxDefaultThreads ? logical_processors : MaxDefaultThreads;
}

void RunTasks(const Workers& workers, int tasks, const std::function<void(int)>& task) {
    if (tasks <= 0) return;
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(tasks));
    // An exception leaving a std::thread's function would end the process, so it is stored
    // instead. Each task writes its own element, so no lock is needed.
    const std::function<void(int)> guarded = [&](int i) {
        try {
            task(i);
        } catch (...) {
            failures[static_cast<std::size_t>(i)] = std::current_exception();
        }
    };
    if (workers.run && tasks > 1) {
        workers.run(tasks, guarded);
    } else {
        for (int i = 0; i < tasks; ++i) guarded(i);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

std::vector<std::pair<std::int32_t, std::int32_t>> RowRanges(std::int32_t n, int parts) {
    constexpr std::int64_t Block = 8;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
    if (n <= 0) return ranges;
    if (parts < 1) parts = 1;
    std::int32_t first = 0;
    for (int k = 1; k <= parts; ++k) {
        // Each cut is rounded down to a multiple of 8 and the last is n itself. For n = 20 in 3
        // parts the cuts are 0, 8 and 20: the first adds nothing and is skipped, leaving [0, 8)
        // and [8, 20). The product is taken in 64 bits, as n * k can pass 32.
        const std::int64_t cut = k == parts ? n : static_cast<std::int64_t>(n) * k / parts / Block * Block;
        if (cut <= first) continue;
        ranges.emplace_back(first, static_cast<std::int32_t>(cut));
        first = static_cast<std::int32_t>(cut);
    }
    return ranges;
}

int RangesFor(const Workers& workers, std::int32_t n, std::int32_t d, int fits) {
    if (workers.threads <= 1) return 1;
    // With 8 threads and 4 fits, 24 / 4 = 6 ranges are wanted for each fit. At n = 300, d = 1 the
    // 90000 factors afford only 90000 / 65536 = 1, so each fit stays whole.
    const std::int64_t shared = static_cast<std::int64_t>(workers.threads) * RangesPerThread / (fits > 1 ? fits : 1);
    const std::int64_t wanted = shared > 1 ? shared : 1;
    const std::int64_t factors = FactorsOf(n, d);
    const std::int64_t affordable = workers.min_task_factors > 0 ? factors / workers.min_task_factors : factors;
    return static_cast<int>(affordable < wanted ? (affordable > 1 ? affordable : 1) : wanted);
}

int FitsAtOnce(const Workers& workers, std::int32_t n, std::int32_t d) {
    // For one column the limit of 2^25 factors admits n up to 5792.
    if (workers.threads <= 1 || !workers.run || FactorsOf(n, d) > MostBatchFitFactors) return 1;
    return workers.threads * CandidatesPerThread;
}

namespace {

// FitsLeaveOneOutOn over tables held elsewhere.
std::vector<Matrix> FitsOn(const std::vector<const Matrix*>& predictors, const Matrix& responses,
                           const std::vector<double>& h, const Workers& workers) {
    const std::size_t fits = predictors.size();
    const std::int32_t n = fits > 0 ? predictors[0]->rows : 0, d = fits > 0 ? predictors[0]->cols : 0;
    const int parts = RangesFor(workers, n, d, static_cast<int>(fits));
    bool same_shapes = h.size() == fits && responses.rows == n;
    for (const Matrix* p : predictors) same_shapes = same_shapes && p->rows == n && p->cols == d;
    std::vector<Matrix> fitted;
    if (!same_shapes || workers.threads <= 1 || (fits == 1 && parts <= 1)) {
        // One at a time, each the serial fit (with its error, for shapes that do not match).
        for (std::size_t k = 0; k < fits; ++k) fitted.push_back(FitLeaveOneOut(*predictors[k], responses, h.at(k)));
        return fitted;
    }
    // Every result gets its full size before the run, so no task's reference moves while others
    // write.
    for (std::size_t k = 0; k < fits; ++k) fitted.emplace_back(n, responses.cols);
    const auto ranges = RowRanges(n, parts);
    // The longer ranges first (ranges are whole blocks of 8 rows, so some are a block
    // longer than others), so that the last ones handed out are short.
    std::vector<std::size_t> order(ranges.size());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ranges[a].second - ranges[a].first > ranges[b].second - ranges[b].first;
    });
    const int tasks = static_cast<int>(fits * ranges.size());
    ScratchPool own;
    ScratchPool& pool = workers.scratch ? *workers.scratch : own;
    pool.Reserve(static_cast<std::size_t>(tasks));
    RunOptions run = FastestRunOptions(d);
    // Fits at once share one fit's store among them, so that a batch holds no more kept
    // products than one fit on one thread: at 8 threads 1 MiB each, which still keeps
    // every product of a 1000-row fit that the whole store would.
    if (fits > 1) run.symmetric_store_bytes /= static_cast<std::size_t>(workers.threads);
    RunTasks(workers, tasks, [&](int i) {
        // Consecutive tasks go round the fits before moving to the next range. With 2 fits of 3
        // ranges, tasks 0 and 1 are the longest range of fits 0 and 1, and tasks 4 and 5 their
        // shortest.
        const std::size_t k = static_cast<std::size_t>(i) % fits;
        const auto [first, last] = ranges[order[static_cast<std::size_t>(i) / fits]];
        TakenScratch scratch(pool);
        FitLeaveOneOutRows(*predictors[k], responses, h[k], first, last, fitted[k], run, scratch.get());
    });
    return fitted;
}

}  // namespace

std::vector<Matrix> FitsLeaveOneOutOn(const std::vector<Matrix>& predictors, const Matrix& responses,
                                      const std::vector<double>& h, const Workers& workers) {
    std::vector<const Matrix*> tables;
    for (const Matrix& p : predictors) tables.push_back(&p);
    return FitsOn(tables, responses, h, workers);
}

Matrix FitLeaveOneOutOn(const Matrix& predictors, const Matrix& responses, double h, const Workers& workers) {
    if (RangesFor(workers, predictors.rows, predictors.cols) <= 1) return FitLeaveOneOut(predictors, responses, h);
    return std::move(FitsOn({&predictors}, responses, {h}, workers)[0]);
}

}  // namespace gavrel::method
