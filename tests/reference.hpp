// An independent long double computation of the estimators' formula, for accuracy
// tests: no shared code with the core, no floor, the C library's expl.
#ifndef GAVREL_TESTS_REFERENCE_HPP
#define GAVREL_TESTS_REFERENCE_HPP

#include <cstdint>
#include <vector>

namespace gavrel::reference {

// Estimate at `point` (d values) from rows x (n x d, row-major) and responses y,
// leaving row `left_out` out (-1: none).
long double WeightedMean(const double* point, const std::vector<double>& x, const std::vector<double>& y,
                         std::int32_t d, long double h, std::int32_t left_out);

// True when long double arithmetic carries at least 64 significand bits right now
// (it does not under an x87 control word set to double precision).
bool LongDoubleIsExtended();

}  // namespace gavrel::reference

#endif
