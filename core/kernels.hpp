// The SIMD estimator kernels' interface: plain pointers and counts, so that the
// per-instruction-set sources (kernels_sse2.cpp, kernels_avx2.cpp) share no inline
// code with the rest of the library: a function compiled with -mavx2 must never be
// the copy that the linker picks for a caller on a CPU without AVX2.
//
// The kernels carry one evaluation point per lane and a block of `BlockRows` points
// (several vectors) through the training rows in row order, so every lane performs
// the scalar path's operations in the scalar path's order and gets its bits.
#ifndef GAVREL_CORE_KERNELS_HPP
#define GAVREL_CORE_KERNELS_HPP

#include <cstddef>
#include <cstdint>

namespace gavrel::kernels {

// Evaluation points per block, the same for both instruction sets (two AVX2 vectors,
// four SSE2 vectors), so that the working storage is laid out alike.
constexpr std::int32_t BlockRows = 8;

// What a kernel factor needs (regression.hpp, KernelConstants). With `fast` (the
// scalar path's kd_from_square), u = x^2 * kd_per_square and the coefficient carries
// the exponential's final 2^-64: (e * 2^64) * (c * 2^-64) is the same real number as
// e * c, so it rounds to the same double, one multiplication sooner. Otherwise
// u = t * N/ln2 and the coefficient is the plain one.
struct FactorConstants {
    double neg_twice_h_squared;
    double kd_per_square;
    double coefficient;
    bool fast;
};

// Symmetric products of a fit stored for reuse: strip s (s < strips) holds, for every
// training row j from s * BlockRows to the padded row count, the products of the
// block-s rows with row j (BlockRows doubles per j, lane order).
struct SymmetricStore {
    double* values;
    std::int32_t strips;
};

// Doubles before strip s in a store for `blocks` blocks of training rows.
static constexpr std::size_t StripOffset(std::int32_t s, std::int32_t blocks) {
    const std::size_t tiles = static_cast<std::size_t>(s) * static_cast<std::size_t>(blocks) -
                              static_cast<std::size_t>(s) * static_cast<std::size_t>(s - 1) / 2;
    return tiles * static_cast<std::size_t>(BlockRows * BlockRows);
}

struct Job {
    // Training rows (n x d, row-major) and their responses: row j, column c at
    // y[j * y_stride + c]; the first q columns are fitted.
    const double* x;
    std::int32_t n;
    std::int32_t d;
    const double* y;
    std::size_t y_stride;
    std::int32_t q;
    // Evaluation points (m x d). For a fit they are the training rows (m = n).
    const double* points;
    std::int32_t m;
    bool fit;
    bool leave_one_out;  // fit only: row r is left out of its own sums
    FactorConstants k;
    // Row r, column c of the result at out[r * out_stride + c], c < q; NaN as computed.
    double* out;
    std::size_t out_stride;
    // Working storage, 64-byte aligned: kernel and (q > 1) weight buffers of
    // BlockRows * padded n doubles, coordinates of d * BlockRows doubles.
    double* kernel;
    double* weight;
    double* coords;
    SymmetricStore store;  // fit only; strips = 0 for none
};

namespace sse2 {
void Estimate(const Job& job);
void NormDists(const double* x, std::int32_t count, const FactorConstants& k, double* out);
}  // namespace sse2

namespace avx2 {
void Estimate(const Job& job);
void NormDists(const double* x, std::int32_t count, const FactorConstants& k, double* out);
}  // namespace avx2

}  // namespace gavrel::kernels

#endif  // GAVREL_CORE_KERNELS_HPP
