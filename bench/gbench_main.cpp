// The estimators' speed with Google Benchmark: ns per kernel factor for every case of
// cases.hpp, and the peak working memory of one call.
//
//   gavrel_bench [--benchmark_filter=REGEX] ...
#include <benchmark/benchmark.h>

#include "cases.hpp"
#include "memory_meter.hpp"

namespace gavrel::bench {
namespace {

void RunCase(benchmark::State& state, Case c) {
    const Data& data = DataFor(c.n, c.d);
    ResetPeak();
    benchmark::DoNotOptimize(Run(c, data));
    const double peak_bytes = static_cast<double>(PeakSinceReset());
    for (auto _ : state) benchmark::DoNotOptimize(Run(c, data));
    // Seconds per kernel factor, shown with an SI prefix: 1.2n/factor is 1.2 ns.
    state.counters["/factor"] = benchmark::Counter(
        KernelFactors(c), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = peak_bytes / (1024.0 * 1024.0);
}

}  // namespace
}  // namespace gavrel::bench

int main(int argc, char** argv) {
    using namespace gavrel::bench;
    for (const Case& c : AllCases()) {
        benchmark::RegisterBenchmark(CaseName(c).c_str(), RunCase, c)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
