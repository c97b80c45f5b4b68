// Counts the bytes that operator new hands out, so that a benchmark can report the
// peak working memory of one estimator call. Single-threaded use only.
#ifndef GAVREL_BENCH_MEMORY_METER_HPP
#define GAVREL_BENCH_MEMORY_METER_HPP

#include <cstddef>

namespace gavrel::bench {

// Starts a new peak at the bytes in use now.
void ResetPeak();

// The most bytes in use since ResetPeak, less those in use at that time.
std::size_t PeakSinceReset();

}  // namespace gavrel::bench

#endif  // GAVREL_BENCH_MEMORY_METER_HPP
