// Running leave-one-out fits on several threads, through a runner that the caller
// supplies, so that this layer stays plain C++: the runner starts the threads of one
// call and joins them before it returns (std::thread in the tests, the platform's
// threads in the module).
//
// The rows of a fit are split into consecutive ranges, one task each, and every task
// writes its rows into the one result (the core's FitLeaveOneOutRows), so the result
// has the bits of the serial fit for any number of threads. Several candidates' fits
// may run at once, their ranges all tasks of one run: each fit still has its own bits.
// Nothing is shared between calls, and nothing of a call's threads outlives it.
#ifndef GAVREL_METHOD_WORKERS_HPP
#define GAVREL_METHOD_WORKERS_HPP

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "matrix.hpp"
#include "regression.hpp"

namespace gavrel::method {

// Calls task(i) once for each i in [0, tasks), in any order and on any threads, and
// returns when every call has returned. The tasks never throw.
using TaskRunner = std::function<void(int tasks, const std::function<void(int)>& task)>;

// Kernel factors (rows x training rows x columns) worth a task of their own: about 80
// microseconds of work, many times what handing a task to a waiting thread costs.
constexpr std::int64_t DefaultMinTaskFactors = std::int64_t(1) << 16;

// Ranges per thread of a split fit. A fit's threads take its ranges as they come free,
// so that one thread slowed by other work (a core shared with another process) holds
// up the fit by a third of its share rather than all of it; at n = 1000 three ranges
// per thread compute about 2 % more than one, at n = 20000 about 3.5 %.
constexpr int RangesPerThread = 3;

// Candidates per thread that a batch of small fits takes at once (FitsAtOnce): each
// fit whole, or in a few ranges, on a thread of its own, which keeps the symmetric
// store's reuse across all its rows. The fits of a batch share one fit's store bytes.
constexpr int CandidatesPerThread = 2;

// A fit is small enough to run beside others at once, whole, when it has at most this
// many kernel factors: about 40 ms of work on one thread. So a batch of them takes about
// as long as two of those fits, which bounds how long a cancelled search runs on.
constexpr std::int64_t MostBatchFitFactors = std::int64_t(1) << 25;

// Working memory of the tasks of a run, kept from one run to the next: a task takes a
// free slot for its fit and gives it back when done, so that no more slots are in use
// than tasks run at once. Slots are added, between runs only, as a run needs them.
class ScratchPool {
public:
    // At least `tasks` slots; never while a run is under way.
    void Reserve(std::size_t tasks);
    // A free slot's index, marked taken until Release(slot). Any thread, during a run,
    // which takes no more slots at once than were reserved.
    std::size_t Take();
    FitScratch& operator[](std::size_t slot) { return slots_[slot]->scratch; }
    void Release(std::size_t slot);

private:
    struct Slot {
        std::atomic<bool> taken{false};
        FitScratch scratch;
    };
    std::vector<std::unique_ptr<Slot>> slots_;
};

// How leave-one-out fits run: up to threads * RangesPerThread ranges of rows, given to
// `run`, each of at least min_task_factors kernel factors; one range is one call of the
// core's FitLeaveOneOut on the calling thread, the serial path. Without a runner the
// ranges run one after another on the calling thread.
//
// The tasks keep their working memory from one run to the next in `scratch`, which the
// Workers and its copies share and free with the last of them: a Workers serves one
// run at a time.
struct Workers {
    int threads = 1;
    TaskRunner run;
    std::int64_t min_task_factors = DefaultMinTaskFactors;
    std::shared_ptr<ScratchPool> scratch = std::make_shared<ScratchPool>();
};

// The most threads that a fit splits into by default.
constexpr int MaxDefaultThreads = 8;

// The default thread count from the machine's logical processors: at least 1, at
// most MaxDefaultThreads.
int DefaultThreads(int logical_processors);

// Runs tasks 0..tasks-1 through workers.run (on the calling thread without one); an
// exception thrown by a task is caught on its thread and the lowest-numbered task's
// is thrown here once all have finished.
void RunTasks(const Workers& workers, int tasks, const std::function<void(int)>& task);

// The split of rows [0, n) into at most `parts` consecutive ranges [first, last), in
// order, none empty, each starting at a multiple of 8 rows (the core's blocks of
// points) but the first.
std::vector<std::pair<std::int32_t, std::int32_t>> RowRanges(std::int32_t n, int parts);

// How many ranges the workers split each of `fits` fits of n rows and d columns run at
// once into: threads * RangesPerThread shared among the fits, at least 1 each, and
// fewer when that would leave a range below min_task_factors; 1 for one thread.
int RangesFor(const Workers& workers, std::int32_t n, std::int32_t d, int fits = 1);

// How many fits of n rows and d columns the workers take at once (FitsAtOnce):
// threads * CandidatesPerThread when such a fit is small (MostBatchFitFactors) and
// there are threads to run them on; otherwise 1, one fit at a time split into ranges.
int FitsAtOnce(const Workers& workers, std::int32_t n, std::int32_t d);

// The core's FitLeaveOneOut, its rows split over the workers: the same bits for any
// thread count (FitLeaveOneOut itself for one range).
Matrix FitLeaveOneOutOn(const Matrix& predictors, const Matrix& responses, double h, const Workers& workers);

// FitLeaveOneOutOn for each of several predictor tables (the same rows and columns)
// with the same responses and bandwidth h[k] for table k, all in one run of the
// workers: result k has the bits of FitLeaveOneOut(predictors[k], responses, h[k]).
std::vector<Matrix> FitsLeaveOneOutOn(const std::vector<Matrix>& predictors, const Matrix& responses,
                                      const std::vector<double>& h, const Workers& workers);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_WORKERS_HPP
