// Replaces the global operator new and delete with malloc and free behind a 16-byte
// header that holds the size.
#include "memory_meter.hpp"

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t Header = 16;
std::size_t in_use = 0;
std::size_t peak = 0;
std::size_t base = 0;

void* Allocate(std::size_t size) {
    void* p = std::malloc(size + Header);
    if (!p) return nullptr;
    *static_cast<std::size_t*>(p) = size;
    in_use += size;
    if (in_use > peak) peak = in_use;
    return static_cast<char*>(p) + Header;
}

void Release(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - Header;
    in_use -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

namespace gavrel::bench {

void ResetPeak() { peak = base = in_use; }
std::size_t PeakSinceReset() { return peak - base; }

}  // namespace gavrel::bench

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
