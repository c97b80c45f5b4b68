// Watching the allocations Gavrel.dll makes itself: while a watch lives, the module's
// import of the C runtime's malloc (through which its operator new allocates) leads
// to a wrapper that counts the requests, keeps the largest, and can refuse one, or
// every one above a size.
// Allocations inside OLE Automation (arrays, strings) are not seen.
#ifndef GAVREL_TESTS_RELIABILITY_ALLOCATION_WATCH_HPP
#define GAVREL_TESTS_RELIABILITY_ALLOCATION_WATCH_HPP

#include <windows.h>

#include <cstddef>

namespace gavrel::reliability {

class AllocationWatch {
public:
    // Installs the wrapper in `module`'s import table; one watch at a time, used
    // from one thread.
    explicit AllocationWatch(HMODULE module);
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    bool installed() const { return slot_ != nullptr; }
    std::size_t requests() const;
    std::size_t largest_request() const;
    // Refuses request number `index` (counted from 0 since the last Reset) once.
    void RefuseRequest(std::size_t index);
    // Refuses every request for more than `bytes` until the next Reset.
    void RefuseAbove(std::size_t bytes);
    void Reset();

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_ALLOCATION_WATCH_HPP
