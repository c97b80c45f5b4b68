// Which implementation of the estimators' inner loops runs, and which ones this CPU
// can run. Every path gives the same bits; they differ only in speed. The SIMD
// paths' entry points are one constant table in dispatch.cpp (kernels.hpp,
// EntryPointsFor), looked up on each call.
#ifndef GAVREL_CORE_DISPATCH_HPP
#define GAVREL_CORE_DISPATCH_HPP

namespace gavrel {

enum class KernelPath {
    Scalar,  // one evaluation point at a time, plain C++ (regression.cpp)
    Sse2,    // two points per register: every x86 build
    Avx2,    // four points per register, when the CPU has AVX2
};

const char* KernelPathName(KernelPath path);

// Whether this CPU (and operating system) can run `path`.
bool CanRun(KernelPath path);

// The fastest path this CPU can run.
KernelPath FastestPath();

}  // namespace gavrel

#endif  // GAVREL_CORE_DISPATCH_HPP
