// Watching the allocations Gavrel.dll makes itself: while a watch lives, the module's
// import of the C runtime's malloc (through which its operator new allocates) leads
// to a wrapper that counts the requests, keeps the largest, and can refuse one, or
// every one above a size. Its imports of calloc, realloc and free lead to wrappers
// too, which keep with malloc's the balance of blocks the module holds, so that a call
// that returns with more blocks than it started with shows what it leaked.
// Allocations inside OLE Automation (arrays, strings) are not seen. The counts are
// atomic: the module's worker threads allocate through the same wrappers.
#ifndef GAVREL_TESTS_RELIABILITY_ALLOCATION_WATCH_HPP
#define GAVREL_TESTS_RELIABILITY_ALLOCATION_WATCH_HPP

#include <windows.h>

#include <cstddef>

namespace gavrel::reliability {

class AllocationWatch {
public:
    // Installs the wrappers in `module`'s import table; one watch at a time.
    explicit AllocationWatch(HMODULE module);
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    bool installed() const { return slots_[0] != nullptr; }
    // malloc's requests since the last Reset, and the largest of them.
    std::size_t requests() const;
    std::size_t largest_request() const;
    // Blocks allocated (malloc, calloc, realloc of null) less blocks freed (free, realloc
    // to 0 bytes) since the last Reset: 0 after a call that keeps nothing.
    long blocks_held() const;
    // Refuses malloc's request number `index` (counted from 0 since the last Reset) once.
    void RefuseRequest(std::size_t index);
    // Refuses every request for more than `bytes` until the next Reset.
    void RefuseAbove(std::size_t bytes);
    void Reset();

private:
    static constexpr int Functions = 4;  // malloc, calloc, realloc, free
    void** slots_[Functions] = {};
    void* originals_[Functions] = {};
};

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_ALLOCATION_WATCH_HPP
