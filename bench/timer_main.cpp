// The same cases as gavrel_bench with a plain clock, for builds without Google
// Benchmark (the Windows ones, run under Wine). Each case runs once to warm up (and
// to measure its peak memory), then repeatedly until SECONDS have passed (0.5 unless
// given), at least once; the fastest run is reported, since on a shared machine the
// slower ones measure the neighbours.
//
//   gavrel_bench_timer [SUBSTRING [SECONDS]]   only the cases whose name contains SUBSTRING
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cases.hpp"
#include "memory_meter.hpp"

int main(int argc, char** argv) {
    using namespace gavrel::bench;
    using Clock = std::chrono::steady_clock;
    const char* filter = argc > 1 ? argv[1] : "";
    const double min_seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
    std::printf("%-36s %12s %12s %10s\n", "case", "ms/call", "ns/factor", "peak_MiB");
    for (const Case& c : AllCases()) {
        const std::string name = CaseName(c);
        if (!std::strstr(name.c_str(), filter)) continue;
        const Data& data = DataFor(c.n, c.d);

        ResetPeak();
        volatile double sink = Run(c, data);
        const double peak_mib = static_cast<double>(PeakSinceReset()) / (1024.0 * 1024.0);
        double best = 1e300, total = 0.0;  // at least one timed run
        while (total < min_seconds) {
            const Clock::time_point start = Clock::now();
            sink = Run(c, data);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            best = std::min(best, seconds);
            total += seconds;
        }
        (void)sink;
        std::printf("%-36s %12.3f %12.3f %10.2f\n", name.c_str(), best * 1e3, best * 1e9 / KernelFactors(c), peak_mib);
        std::fflush(stdout);
    }
    return 0;
}
