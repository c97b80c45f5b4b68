// The tests' runner of a fit's tasks (workers.hpp): std::thread natively, the module's
// own threads on the Windows builds, whose C++ runtime has no std::thread.
#ifndef GAVREL_TESTS_METHOD_TEST_WORKERS_HPP
#define GAVREL_TESTS_METHOD_TEST_WORKERS_HPP

#include <functional>
#include <vector>

#include "workers.hpp"

#ifdef _WIN32
#include "windows_workers.hpp"
#else
#include "std_thread_runner.hpp"
#endif

namespace gavrel::method {

// `threads` ranges for any fit, however small.
inline Workers TestWorkers(int threads) {
#ifdef _WIN32
    Workers workers = automation::WindowsWorkers(threads);
#else
    Workers workers{threads, RunOnStdThreads};
#endif
    workers.min_task_factors = 0;
    return workers;
}

}  // namespace gavrel::method

#endif  // GAVREL_TESTS_METHOD_TEST_WORKERS_HPP
