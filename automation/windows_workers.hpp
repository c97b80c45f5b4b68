// The methods' leave-one-out fits on the platform's threads (workers.hpp): a team of
// threads for one export call, started when its first fit splits, serving every fit of
// the call, and ended and joined when the call's last Workers is gone.
#ifndef GAVREL_AUTOMATION_WINDOWS_WORKERS_HPP
#define GAVREL_AUTOMATION_WINDOWS_WORKERS_HPP

#include <windows.h>

#include <atomic>
#include <functional>
#include <vector>

#include "workers.hpp"

namespace gavrel::automation {

// Starts a thread running procedure(parameter), giving its handle, or null when it
// cannot be started; StartWindowsThread is CreateThread's.
using ThreadStarter = HANDLE (*)(LPTHREAD_START_ROUTINE procedure, void* parameter);
HANDLE StartWindowsThread(LPTHREAD_START_ROUTINE procedure, void* parameter);

// Up to threads - 1 threads beside the calling one, under the SSE controls (the MXCSR
// without its flags) of the thread that made the team, so that their arithmetic is
// its. Run gives them a run's tasks, takes tasks itself too, and returns when all have
// run; the threads that `start` cannot start are done without (with none, every task
// runs on the calling thread). The tasks must not throw (RunTasks guards them). The
// destructor ends and joins the threads.
//
// A thread joins a run under the lock, and then takes its tasks one at a time from a
// shared counter without it, as they come free; Run returns once every task has run
// and every thread that joined has left, and only then may the next run begin.
class WindowsThreadTeam {
public:
    explicit WindowsThreadTeam(int threads, ThreadStarter start = StartWindowsThread);
    ~WindowsThreadTeam();
    WindowsThreadTeam(const WindowsThreadTeam&) = delete;
    WindowsThreadTeam& operator=(const WindowsThreadTeam&) = delete;

    void Run(int tasks, const std::function<void(int)>& task);
    int started() const { return static_cast<int>(threads_.size()); }

private:
    static DWORD WINAPI Serve(void* team);
    void TakeTasks(const std::function<void(int)>& task, int tasks);  // without lock_
    bool RunDone() const;

    int wanted_;
    ThreadStarter start_;
    unsigned int sse_controls_;
    bool starting_done_ = false;
    std::vector<HANDLE> threads_;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE work_, finished_;
    // The run: written with lock_ held while no thread has joined it.
    const std::function<void(int)>* task_ = nullptr;
    int tasks_ = 0;
    // The next task to take, the tasks not yet finished, and the threads in the run;
    // joined_ rises only with lock_ held. The generation counts runs, and stop_ ends
    // the threads; both are written with lock_ held, and read without it by a thread
    // that spins, which then takes the lock before it acts on what it read.
    std::atomic<int> next_{0}, unfinished_{0}, joined_{0};
    std::atomic<unsigned> generation_{0};
    std::atomic<bool> stop_{false};
};

// `threads` threads for the tasks of a run, a WindowsThreadTeam of the calling thread's,
// which the last copy of the Workers ends.
method::Workers WindowsWorkers(int threads);

// The logical processors that this process may run on (at least 1).
int LogicalProcessors();

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_WINDOWS_WORKERS_HPP
