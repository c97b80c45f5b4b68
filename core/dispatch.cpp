// CPU detection and the table of the SIMD kernels' entry points.
//
// The library keeps no mutable global data, so nothing caches the choice: the C
// runtime already does. libgcc reads CPUID (and XGETBV, so that AVX2 counts only when
// the operating system saves the YMM registers) once, in a constructor that runs when
// the program or DLL is loaded, and __builtin_cpu_supports only reads that record
// afterwards. So asking on every call costs a load and a test, writes nothing, and
// takes no lock, whichever thread asks.
#include "dispatch.hpp"

#include <cstddef>
#include <iterator>

#include "kernels.hpp"

namespace gavrel {

const char* KernelPathName(KernelPath path) {
    constexpr const char* names[] = {"scalar", "sse2", "avx2"};  // in KernelPath's order
    const auto i = static_cast<std::size_t>(path);
    return i < std::size(names) ? names[i] : "?";
}

bool CanRun(KernelPath path) {
    switch (path) {
        case KernelPath::Scalar: return true;
        case KernelPath::Sse2: return true;  // every build targets SSE2 (-msse2 on i686)
        case KernelPath::Avx2: return __builtin_cpu_supports("avx2");
    }
    return false;
}

KernelPath FastestPath() { return CanRun(KernelPath::Avx2) ? KernelPath::Avx2 : KernelPath::Sse2; }

namespace kernels {
namespace {

// One row per instruction set, in KernelPath's order from Sse2 on.
constexpr EntryPoints kEntryPoints[] = {
    {sse2::Estimate, sse2::NormDists},
    {avx2::Estimate, avx2::NormDists},
};

}  // namespace

const EntryPoints& EntryPointsFor(KernelPath path) {
    const KernelPath runs = path == KernelPath::Avx2 && CanRun(path) ? KernelPath::Avx2 : KernelPath::Sse2;
    return kEntryPoints[static_cast<int>(runs) - static_cast<int>(KernelPath::Sse2)];
}

}  // namespace kernels
}  // namespace gavrel
