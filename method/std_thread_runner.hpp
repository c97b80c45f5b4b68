// A runner of a fit's tasks (workers.hpp) on std::thread, for the builds whose C++
// runtime has one (not the Windows modules', which run their own threads).
#ifndef GAVREL_METHOD_STD_THREAD_RUNNER_HPP
#define GAVREL_METHOD_STD_THREAD_RUNNER_HPP

#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace gavrel::method {

// Tasks 1..tasks-1 on threads of their own, task 0 (and any whose thread cannot be
// started) on the calling thread; all joined before it returns.
inline void RunOnStdThreads(int tasks, const std::function<void(int)>& task) {
    std::vector<std::thread> threads;
    std::vector<int> unstarted;
    for (int i = 1; i < tasks; ++i) {
        try {
            threads.emplace_back(task, i);
        } catch (const std::system_error&) {
            unstarted.push_back(i);
        }
    }
    task(0);
    for (int i : unstarted) task(i);
    for (std::thread& t : threads) t.join();
}

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_STD_THREAD_RUNNER_HPP
