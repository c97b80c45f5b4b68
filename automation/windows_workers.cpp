#include "windows_workers.hpp"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <memory>

namespace gavrel::automation {
namespace {

constexpr unsigned int SseFlags = 0x3F;  // the sticky exception flags

// A fit's tasks are a fraction of a millisecond each and a search's fits follow one
// another within microseconds, while waking a blocked thread takes tens of them (more
// under Wine). So a thread that waits for work or for the others first spins, for about
// a quarter of a millisecond, and the lock spins before it blocks.
constexpr int SpinPauses = 8192;
constexpr DWORD LockSpinCount = 4000;

// Spins until done() holds or the spin is over; whether it holds.
template <typename Done>
bool SpinUntil(Done done) {
    for (int k = 0; k < SpinPauses; ++k) {
        if (done()) return true;
        _mm_pause();
    }
    return done();
}

}  // namespace

HANDLE StartWindowsThread(LPTHREAD_START_ROUTINE procedure, void* parameter) {
    return CreateThread(nullptr, 0, procedure, parameter, 0, nullptr);
}

WindowsThreadTeam::WindowsThreadTeam(int threads, ThreadStarter start)
    : wanted_(threads > 1 ? threads - 1 : 0), start_(start), sse_controls_(_mm_getcsr() & ~SseFlags) {
    InitializeCriticalSectionAndSpinCount(&lock_, LockSpinCount);
    InitializeConditionVariable(&work_);
    InitializeConditionVariable(&finished_);
}

WindowsThreadTeam::~WindowsThreadTeam() {
    EnterCriticalSection(&lock_);
    stop_.store(true, std::memory_order_relaxed);
    WakeAllConditionVariable(&work_);
    LeaveCriticalSection(&lock_);
    for (std::size_t k = 0; k < threads_.size(); k += MAXIMUM_WAIT_OBJECTS) {
        const std::size_t count = threads_.size() - k < MAXIMUM_WAIT_OBJECTS ? threads_.size() - k : MAXIMUM_WAIT_OBJECTS;
        WaitForMultipleObjects(static_cast<DWORD>(count), threads_.data() + k, TRUE, INFINITE);
    }
    for (HANDLE thread : threads_) CloseHandle(thread);
    DeleteCriticalSection(&lock_);
}

DWORD WINAPI WindowsThreadTeam::Serve(void* parameter) {
    WindowsThreadTeam& team = *static_cast<WindowsThreadTeam*>(parameter);
    _mm_setcsr(team.sse_controls_);
    unsigned served = 0;
    const auto called = [&] { return team.stop_.load() || team.generation_.load() != served; };
    for (;;) {
        SpinUntil(called);
        EnterCriticalSection(&team.lock_);
        while (!called()) SleepConditionVariableCS(&team.work_, &team.lock_, INFINITE);
        if (team.stop_.load()) break;
        served = team.generation_.load();
        const std::function<void(int)>* task = team.task_;  // null: that run is over
        const int tasks = team.tasks_;
        if (task) team.joined_.fetch_add(1);
        LeaveCriticalSection(&team.lock_);
        if (!task) continue;
        team.TakeTasks(*task, tasks);
        if (team.joined_.fetch_sub(1) == 1) {
            // The caller may be waiting for the last thread to leave.
            EnterCriticalSection(&team.lock_);
            WakeAllConditionVariable(&team.finished_);
            LeaveCriticalSection(&team.lock_);
        }
    }
    LeaveCriticalSection(&team.lock_);
    return 0;
}

void WindowsThreadTeam::TakeTasks(const std::function<void(int)>& task, int tasks) {
    for (int i = next_.fetch_add(1); i < tasks; i = next_.fetch_add(1)) {
        task(i);
        unfinished_.fetch_sub(1);
    }
}

bool WindowsThreadTeam::RunDone() const { return unfinished_.load() == 0 && joined_.load() == 0; }

void WindowsThreadTeam::Run(int tasks, const std::function<void(int)>& task) {
    if (tasks <= 0) return;
    if (!starting_done_) {
        starting_done_ = true;
        threads_.reserve(static_cast<std::size_t>(wanted_));  // std::bad_alloc before any thread starts
        for (int k = 0; k < wanted_; ++k) {
            HANDLE thread = start_(Serve, this);
            if (thread == nullptr) break;
            threads_.push_back(thread);
        }
    }
    EnterCriticalSection(&lock_);
    task_ = &task;
    tasks_ = tasks;
    next_.store(0);
    unfinished_.store(tasks);
    generation_.store(generation_.load() + 1);
    WakeAllConditionVariable(&work_);
    LeaveCriticalSection(&lock_);
    TakeTasks(task, tasks);
    SpinUntil([&] { return RunDone(); });
    EnterCriticalSection(&lock_);
    while (!RunDone()) SleepConditionVariableCS(&finished_, &lock_, INFINITE);
    task_ = nullptr;  // a thread that comes late finds the run over
    LeaveCriticalSection(&lock_);
}

method::Workers WindowsWorkers(int threads) {
    const auto team = std::make_shared<WindowsThreadTeam>(threads);
    return method::Workers{threads, [team](int tasks, const std::function<void(int)>& task) { team->Run(tasks, task); }};
}

int LogicalProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace gavrel::automation
