// The estimator kernels, written once over a lane type (Sse2Lanes, Avx2Lanes) and
// compiled once per instruction set by kernels_sse2.cpp and kernels_avx2.cpp. Include
// it after the lane header and nowhere else; everything here has internal linkage.
//
// Layout. A block holds BlockRows evaluation points, U vectors of Width lanes; lane l
// of the block is point r0 + l (points past the last repeat the last one and are
// dropped at the end, so the tail needs no path of its own). For each block:
//   pass 1: K(l, j) for every training row j in row order, kept in a buffer
//           (kernel[j * BlockRows + l]) and summed into S_l from +0.0;
//   pass 2: w = K(l, j) / S_l and A_l = w * y_j + A_l in row order.
// These are the scalar path's operations and roundings, lane by lane. A block's pass 2
// for the first response column runs row by row inside the next block's pass 1, each
// row weighed just before the next block's product takes its slot (PendingWeighing):
// the order of every sum stays, and the divisions of both passes share the divider.
//
// Kernel factors go through a two-stage pipeline (ComputeProducts): the first half of
// a run of factors (difference, square, division, reduction index) is done while the
// run before has its second half done (reduction, table look-up, polynomial, floor,
// coefficient), which keeps the divider and the multipliers busy at the same time.
//
// Leave-one-out adds nothing where row r stands: its lane adds +0.0 to S and to A,
// which leaves the sums' bits unchanged (a sum that starts at +0.0 is never -0.0).
//
// Symmetric reuse (fits only). K(r, j) and K(j, r) are the same double, since the
// coordinate differences enter only squared. Block b reads the tiles that the blocks
// b - band .. b - 1 kept (kernels.hpp, SymmetricStore), transposed into its kernel
// buffer, computes the other rows, and keeps its own tiles for blocks b + 1 ..
// b + band. The sums still run in row order for every point.
#ifndef GAVREL_CORE_KERNELS_IMPL_HPP
#define GAVREL_CORE_KERNELS_IMPL_HPP

#include <cstdint>
#include <type_traits>

#include "exp_floored.hpp"
#include "kernels.hpp"

#ifndef GAVREL_LANE_INLINE_LAMBDA
#define GAVREL_LANE_INLINE_LAMBDA __attribute__((always_inline))
#endif

namespace gavrel::kernels {
namespace {

template <class Ln>
using VecOf = typename Ln::Vec;

constexpr std::int32_t Min(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

template <class Ln>
using LaneConstants = KernelConstantsOf<Ln>;

// A kernel factor in two halves, so that a run of factors can have its divisions and
// reduction indices done before any of its table look-ups: each half is then a short
// chain of independent work, and the look-up reads indices stored well before (no
// store forwarding on its path). Together they are NormDistWith's operations in
// NormDistWith's order (regression.cpp, exp_floored.hpp), the floor as a mask applied
// before the coefficient. Fast: the short form (kernel_constants.hpp).
template <class Ln, bool Fast>
GAVREL_LANE_INLINE void FactorStart(VecOf<Ln> x, const LaneConstants<Ln>& k, VecOf<Ln>& t, VecOf<Ln>& z) {
    const VecOf<Ln> x2 = Ln::Mul(x, x);
    t = Ln::Div(x2, k.neg_twice_h_squared);
    const VecOf<Ln> u = Fast ? Ln::Mul(x2, k.kd_per_square) : Ln::Mul(t, Ln::Broadcast(exp_detail::InvLn2N));
    z = ExpIndex<Ln>(u);
}

// z_words: z as stored, for the table indices.
template <class Ln, bool Fast>
GAVREL_LANE_INLINE VecOf<Ln> FactorEnd(VecOf<Ln> t, VecOf<Ln> z, const std::uint32_t* z_words,
                                       const LaneConstants<Ln>& k) {
    // t = x^2 / -((2h) h) is -0.0, negative or NaN: the divisor is never positive.
    const VecOf<Ln> biased = ExpBiasedFrom<Ln>(t, z, z_words);
    if constexpr (Fast) {
        return Ln::Mul(biased, k.debiasing_coefficient);
    } else {
        return Ln::Mul(Ln::Mul(biased, Ln::Broadcast(exp_detail::InvScaleBias)), k.coefficient);
    }
}

template <class Ln, bool Fast>
GAVREL_LANE_INLINE VecOf<Ln> Factor(VecOf<Ln> x, const LaneConstants<Ln>& k) {
    alignas(32) double z_lanes[Ln::Width];
    VecOf<Ln> t, z;
    FactorStart<Ln, Fast>(x, k, t, z);
    Ln::Store(z_lanes, z);
    asm("" : "+m"(z_lanes));
    return FactorEnd<Ln, Fast>(t, z, reinterpret_cast<const std::uint32_t*>(z_lanes), k);
}

// What one block works on.
template <class Ln, int U>
struct BlockState {
    VecOf<Ln> s[U];  // weight sums
    VecOf<Ln> a[U];  // estimates of the current response column
};

// Leave-one-out: what vector v of the block starting at row own_base adds for training
// row j, with +0.0 in the lane of the point that row j is (a sum that starts at +0.0
// keeps its bits); rows outside the block, and own_base < 0, leave `added` as it is.
template <class Ln>
GAVREL_LANE_INLINE VecOf<Ln> LeftOutIfOwn(std::int32_t j, std::int32_t own_base, int v, VecOf<Ln> added) {
    constexpr int W = Ln::Width;
    const std::uint32_t lane = static_cast<std::uint32_t>(j - own_base);
    if (own_base < 0 || lane >= static_cast<std::uint32_t>(BlockRows) || static_cast<int>(lane) / W != v)
        return added;
    return Ln::ClearWhere(Ln::LaneMask(static_cast<int>(lane) % W), added);
}

// The block before's pass 2 for response column 0, done row by row while this block's
// pass 1 runs over the same rows in the same order: each row's product of the block
// before is weighed just before this block's product takes its place in the kernel
// buffer. Its divisions then share the divider with pass 1's instead of running alone.
template <class Ln, int U>
struct PendingWeighing {
    BlockState<Ln, U>* st;  // the block before's sums; null when there is none
    std::int32_t own_base;  // leave-one-out: its first row; else -1
    double* weight;         // where its weights go for the next columns, or null
};

// What a pending weighing reads and adds to, copied into locals for the rows that it
// runs through: the vector stores in between may alias any memory, so values reached
// through the job or the block state would be loaded again after each of them.
template <class Ln, int U>
struct Weighing {
    bool active;
    std::int32_t own_base;
    double* weight;
    const double* y;
    std::size_t y_stride;
    VecOf<Ln> s[U];
    VecOf<Ln> a[U];
};

template <class Ln, int U>
GAVREL_LANE_INLINE Weighing<Ln, U> BeginWeighing(const Job& job, const PendingWeighing<Ln, U>& pending) {
    Weighing<Ln, U> w{pending.st != nullptr, pending.own_base, pending.weight, job.y, job.y_stride, {}, {}};
    for (int v = 0; v < U; ++v) {
        w.s[v] = pending.st ? pending.st->s[v] : Ln::Zero();
        w.a[v] = pending.st ? pending.st->a[v] : Ln::Zero();
    }
    return w;
}

template <class Ln, int U>
GAVREL_LANE_INLINE void EndWeighing(const Weighing<Ln, U>& w, const PendingWeighing<Ln, U>& pending) {
    if (pending.st)
        for (int v = 0; v < U; ++v) pending.st->a[v] = w.a[v];
}

// Pass 2 of row j for column 0: w = K / S, A = w * y + A, from the product in `product`.
// Without Checks, row j is known to be none of the pending block's own rows.
template <class Ln, int U, bool Checks = true>
GAVREL_LANE_INLINE void WeighRow(Weighing<Ln, U>& pending, std::int32_t j, const double* product) {
    constexpr int W = Ln::Width;
    const VecOf<Ln> y = Ln::BroadcastFrom(pending.y + static_cast<std::size_t>(j) * pending.y_stride);
#pragma GCC unroll 4
    for (int v = 0; v < U; ++v) {
        const VecOf<Ln> w = Ln::Div(Ln::Load(product + v * W), pending.s[v]);
        if (pending.weight) Ln::Store(pending.weight + static_cast<std::size_t>(j) * BlockRows + v * W, w);
        const VecOf<Ln> term = Ln::Mul(w, y);
        pending.a[v] = Ln::Add(Checks ? LeftOutIfOwn<Ln>(j, pending.own_base, v, term) : term, pending.a[v]);
    }
}

// Row j's products p into its slot of the kernel buffer and into the sums s, after the
// block before has weighed the product that the slot held. Without Checks, row j is
// known to be neither block's own row.
template <class Ln, int U, bool Checks>
GAVREL_LANE_INLINE void TakeProducts(std::int32_t j, double* slot, const VecOf<Ln> p[U], std::int32_t skip_base,
                                     VecOf<Ln> s[U], Weighing<Ln, U>& pending) {
    constexpr int W = Ln::Width;
    if (pending.active) WeighRow<Ln, U, Checks>(pending, j, slot);
#pragma GCC unroll 4
    for (int v = 0; v < U; ++v) {
        Ln::Store(slot + v * W, p[v]);
        s[v] = Ln::Add(s[v], Checks ? LeftOutIfOwn<Ln>(j, skip_base, v, p[v]) : p[v]);
    }
}

// Factors per run: a run's first halves are done while the run before has its second
// halves done, so that the divisions overlap the look-ups and polynomials (the divider
// otherwise sits idle through one half and holds everything up in the other).
constexpr int FactorRun = 16;

// The two halves' schedule: items [0, count) in runs of Run, the first halves of a run
// (start(i, slot)) done while the run before has its second halves done (finish(i,
// slot)). An item's slot, Stride doubles, is in one of two buffers: the run being
// finished and the run being started.
template <int Run, int Stride, class Count, class Start, class Finish>
GAVREL_LANE_INLINE void InRuns(Count count, double (&runs)[2][Run * Stride], Start&& start, Finish&& finish) {
    const auto length = [count](Count first) GAVREL_LANE_INLINE_LAMBDA {
        return static_cast<int>(count - first < Run ? count - first : Run);
    };
    for (int i = 0, n0 = length(0); i < n0; ++i) start(Count(i), runs[0] + i * Stride);
    int run = 0;
    for (Count first = 0; first < count; first += Run, run ^= 1) {
        const int here = length(first);
        const int next = first + Run < count ? length(first + Run) : 0;  // <= here
        double* const next_run = runs[run ^ 1];
        const double* const here_run = runs[run];
        int i = 0;
        for (; i < next; ++i) {
            start(first + Run + i, next_run + i * Stride);
            finish(first + i, here_run + i * Stride);
        }
        for (; i < here; ++i) finish(first + i, here_run + i * Stride);
    }
}

// ComputeProducts (below) for D columns known when compiled, where the general form's
// bookkeeping per factor would cost about as much as the factor: runs of whole rows,
// the same operations in the same order. Only for rows that need no leave-one-out
// check (the checked window stays with the general form).
template <class Ln, int U, bool Fast, int D>
void ComputeProductsOf(const Job& job, const LaneConstants<Ln>& constants, std::int32_t ja, std::int32_t jb,
                       double* dst, BlockState<Ln, U>& st, const PendingWeighing<Ln, U>& pending) {
    const LaneConstants<Ln> k = constants;
    constexpr int W = Ln::Width;
    constexpr std::int32_t Rows = FactorRun / D > 0 ? FactorRun / D : 1;  // rows per run
    constexpr int Slot = BlockRows;                                       // doubles per factor
    using V = VecOf<Ln>;
    Weighing<Ln, U> weighing = BeginWeighing(job, pending);
    V s[U];
    for (int v = 0; v < U; ++v) s[v] = st.s[v];
    // A row's slot: for each column its t lanes, then its z lanes.
    constexpr int Step = 2 * Slot;
    alignas(64) double runs[2][Rows * D * Step];
    const double* const coords = job.coords;
    const double* const x = job.x + static_cast<std::size_t>(ja) * D;  // row ja's training values

    auto start_row = [&](std::int32_t r, double* run) GAVREL_LANE_INLINE_LAMBDA {
        const double* xj = x + static_cast<std::size_t>(r) * D;
#pragma GCC unroll 8
        for (int c = 0; c < D; ++c) {
            const V xc = Ln::BroadcastFrom(xj + c);
#pragma GCC unroll 4
            for (int v = 0; v < U; ++v) {
                V t, z;
                FactorStart<Ln, Fast>(Ln::Sub(Ln::Load(coords + c * BlockRows + v * W), xc), k, t, z);
                Ln::Store(run + c * Step + v * W, t);
                Ln::Store(run + c * Step + Slot + v * W, z);
            }
        }
    };
    auto finish_row = [&](std::int32_t r, const double* run) GAVREL_LANE_INLINE_LAMBDA {
        V p[U];
#pragma GCC unroll 8
        for (int c = 0; c < D; ++c) {
#pragma GCC unroll 4
            for (int v = 0; v < U; ++v) {
                const double* zs = run + c * Step + Slot + v * W;
                const V f = FactorEnd<Ln, Fast>(Ln::Load(run + c * Step + v * W), Ln::Load(zs),
                                                reinterpret_cast<const std::uint32_t*>(zs), k);
                p[v] = c == 0 ? f : Ln::Mul(f, p[v]);
            }
        }
        TakeProducts<Ln, U, false>(ja + r, dst, p, -1, s, weighing);
        dst += BlockRows;
    };

    InRuns<Rows, D * Step>(jb - ja, runs, start_row, finish_row);
    for (int v = 0; v < U; ++v) st.s[v] = s[v];
    EndWeighing(weighing, pending);
}

// Pass 1 over training rows [ja, jb): products into dst (row ja first), added to the
// sums, with the block before's pending weighing of the same rows. Checks: the rows
// may include the block's own and the block before's (a window of at most 2 BlockRows
// rows, kept out of the whole-row pipelines), and skip_base >= 0 says that the block
// starts at row skip_base and each point leaves itself out. The factors of rows
// ja .. jb - 1, columns in order, go through in runs of FactorRun, their first halves
// one run ahead of their second halves; the products keep column order (the first
// factor is the product itself: times 1.0 it is the same double, so that
// multiplication is left out).
template <class Ln, int U, bool Fast, bool Checks>
void ComputeProducts(const Job& job, const LaneConstants<Ln>& k, std::int32_t ja, std::int32_t jb, double* dst,
                     std::int32_t skip_base, BlockState<Ln, U>& st, const PendingWeighing<Ln, U>& pending) {
    constexpr int W = Ln::Width;
    using V = VecOf<Ln>;
    const std::int32_t d = job.d;
    if constexpr (!Checks) {
        switch (d) {
            case 1: return ComputeProductsOf<Ln, U, Fast, 1>(job, k, ja, jb, dst, st, pending);
            case 2: return ComputeProductsOf<Ln, U, Fast, 2>(job, k, ja, jb, dst, st, pending);
            case 3: return ComputeProductsOf<Ln, U, Fast, 3>(job, k, ja, jb, dst, st, pending);
            case 4: return ComputeProductsOf<Ln, U, Fast, 4>(job, k, ja, jb, dst, st, pending);
            default: break;
        }
    }
    Weighing<Ln, U> weighing = BeginWeighing(job, pending);
    V s[U];
    for (int v = 0; v < U; ++v) s[v] = st.s[v];
    if (d == 0) {
        V ones[U];
        for (int v = 0; v < U; ++v) ones[v] = Ln::Broadcast(1.0);
        for (std::int32_t j = ja; j < jb; ++j, dst += BlockRows)
            TakeProducts<Ln, U, Checks>(j, dst, ones, skip_base, s, weighing);
        for (int v = 0; v < U; ++v) st.s[v] = s[v];
        EndWeighing(weighing, pending);
        return;
    }
    // A factor's slot: its t lanes, then its z lanes.
    constexpr int Step = 2 * BlockRows;
    alignas(64) double runs[2][FactorRun * Step];
    const std::int64_t factors = static_cast<std::int64_t>(jb - ja) * d;
    const double* const x = job.x + static_cast<std::size_t>(ja) * d;  // factor f's training value is x[f]
    const double* const coords = job.coords;
    std::int32_t c_start = 0;  // column of the next factor to start
    std::int32_t c_end = 0;    // column of the next factor to finish
    std::int32_t j = ja;       // its row
    V p[U];

    auto start = [&](std::int64_t f, double* run) GAVREL_LANE_INLINE_LAMBDA {
        const V xc = Ln::BroadcastFrom(x + f);
        const double* point = coords + static_cast<std::size_t>(c_start) * BlockRows;
#pragma GCC unroll 4
        for (int v = 0; v < U; ++v) {
            V t, z;
            FactorStart<Ln, Fast>(Ln::Sub(Ln::Load(point + v * W), xc), k, t, z);
            Ln::Store(run + v * W, t);
            Ln::Store(run + BlockRows + v * W, z);
        }
        if (++c_start == d) c_start = 0;
    };
    auto finish = [&](std::int64_t, const double* run) GAVREL_LANE_INLINE_LAMBDA {
        V f[U];
#pragma GCC unroll 4
        for (int v = 0; v < U; ++v) {
            const double* zs = run + BlockRows + v * W;
            f[v] = FactorEnd<Ln, Fast>(Ln::Load(run + v * W), Ln::Load(zs),
                                       reinterpret_cast<const std::uint32_t*>(zs), k);
        }
        if (c_end == 0) {
#pragma GCC unroll 4
            for (int v = 0; v < U; ++v) p[v] = f[v];
        } else {
#pragma GCC unroll 4
            for (int v = 0; v < U; ++v) p[v] = Ln::Mul(f[v], p[v]);
        }
        if (++c_end == d) {
            c_end = 0;
            TakeProducts<Ln, U, Checks>(j, dst, p, skip_base, s, weighing);
            dst += BlockRows;
            ++j;
        }
    };
    InRuns<FactorRun, Step>(factors, runs, start, finish);
    for (int v = 0; v < U; ++v) st.s[v] = s[v];
    EndWeighing(weighing, pending);
}

// Pass 1 from the store: the tiles that blocks [first, block) kept for this block,
// transposed into kernel rows first * BlockRows .. block * BlockRows, summed in row order.
template <class Ln, int U>
void ReadStoredProducts(const Job& job, std::int32_t block, std::int32_t first, BlockState<Ln, U>& st,
                        const PendingWeighing<Ln, U>& pending) {
    constexpr int W = Ln::Width;
    Weighing<Ln, U> weighing = BeginWeighing(job, pending);
    for (std::int32_t s = first; s < block; ++s) {
        const double* tile = job.store.values + TileOffset(s, block - s);
        if (s + 2 < block) {
            const double* ahead = job.store.values + TileOffset(s + 2, block - s - 2);
            for (std::size_t i = 0; i < TileDoubles; i += 8) Ln::Prefetch(ahead + i);
        }
        double* dst = job.kernel + static_cast<std::size_t>(s) * TileDoubles;
        if (weighing.active)
            for (int i = 0; i < BlockRows; ++i) WeighRow<Ln, U>(weighing, s * BlockRows + i, dst + i * BlockRows);
        // tile[l * BlockRows + i] = K(row s*B + i, row block*B + l); dst[i * BlockRows + l] wants it.
        for (int bv = 0; bv < U; ++bv) {
            for (int jv = 0; jv < U; ++jv) {
                VecOf<Ln> rows[W];
                for (int i = 0; i < W; ++i) rows[i] = Ln::Load(tile + (bv * W + i) * BlockRows + jv * W);
                Ln::Transpose(rows);
                for (int i = 0; i < W; ++i) Ln::Store(dst + (jv * W + i) * BlockRows + bv * W, rows[i]);
            }
        }
        for (int i = 0; i < BlockRows; ++i)
            for (int v = 0; v < U; ++v) st.s[v] = Ln::Add(st.s[v], Ln::Load(dst + i * BlockRows + v * W));
    }
    EndWeighing(weighing, pending);
}

// Keeps the block's tiles with the next `band` blocks (the kernel buffer's rows of
// block b + g, as they are) for those blocks to read.
template <class Ln>
void KeepTiles(const Job& job, std::int32_t block, std::int32_t train_blocks) {
    for (std::int32_t g = 1; g <= job.store.band && block + g < train_blocks; ++g) {
        const double* src = job.kernel + static_cast<std::size_t>(block + g) * TileDoubles;
        double* dst = job.store.values + TileOffset(block, g);
        for (std::size_t i = 0; i < TileDoubles; i += Ln::Width) Ln::Store(dst + i, Ln::Load(src + i));
    }
}

// Pass 2 for response column c > 0 from the stored weights, every row in order, for
// the block starting at row own_base when it leaves its own rows out (else -1).
template <class Ln, int U>
void WeighColumn(const Job& job, std::int32_t c, std::int32_t own_base, BlockState<Ln, U>& st) {
    constexpr int W = Ln::Width;
    const double* w = job.weight;
    for (std::int32_t j = 0; j < job.n; ++j, w += BlockRows) {
        const VecOf<Ln> y = Ln::BroadcastFrom(job.y + static_cast<std::size_t>(j) * job.y_stride + c);
        for (int v = 0; v < U; ++v) {
            const VecOf<Ln> term = LeftOutIfOwn<Ln>(j, own_base, v, Ln::Mul(Ln::Load(w + v * W), y));
            st.a[v] = Ln::Add(term, st.a[v]);
        }
    }
}

// The estimates of the block's real rows for column c.
template <class Ln, int U>
void WriteColumn(const Job& job, std::int32_t r0, std::int32_t c, const BlockState<Ln, U>& st) {
    constexpr int W = Ln::Width;
    alignas(64) double lanes[BlockRows];
    for (int v = 0; v < U; ++v) Ln::Store(lanes + v * W, st.a[v]);
    const std::int32_t rows = Min(BlockRows, job.m - r0);
    for (std::int32_t l = 0; l < rows; ++l) job.out[static_cast<std::size_t>(r0 + l) * job.out_stride + c] = lanes[l];
}

// Training rows [ja, jb) in row order, split so that the rows where a point may leave
// itself out (leave-one-out: the block's own rows [r0, r0 + BlockRows) and the block
// before's, whose weighing runs alongside) are told apart from the rest, which need no
// check: calls f(ja', jb', checks) for each piece.
template <class F>
void InRowOrder(std::int32_t ja, std::int32_t jb, std::int32_t r0, bool skip_own, F&& f) {
    const std::int32_t lo = r0 - BlockRows, hi = r0 + BlockRows;
    if (!skip_own || jb <= lo || ja >= hi) {
        f(ja, jb, false);
        return;
    }
    const std::int32_t near_begin = ja > lo ? ja : lo;
    const std::int32_t near_end = Min(jb, hi);
    if (ja < near_begin) f(ja, near_begin, false);
    f(near_begin, near_end, true);
    if (near_end < jb) f(near_end, jb, false);
}

// Blocks in order; each block's pass 1 carries the block before's pass 2 for column 0
// (PendingWeighing), and the last block's pass 2 runs alone.
template <class Ln, int U, bool Fast>
void EstimateBlocks(const Job& job) {
    static_assert(U * Ln::Width == BlockRows);
    const LaneConstants<Ln> k = Broadcast<Ln>(job.k);
    const std::int32_t n = job.n, d = job.d, m = job.m;
    const std::int32_t blocks = (m + BlockRows - 1) / BlockRows;
    const std::int32_t train_blocks = (n + BlockRows - 1) / BlockRows;
    const bool fit = job.estimator != Estimator::PredictAt;
    const bool skip_own = job.estimator == Estimator::FitLeaveOneOut;
    double* const weights = job.q > 1 ? job.weight : nullptr;

    // Column 0 of the block at r0 weighed: its results, then the other columns.
    auto finish_block = [&](std::int32_t r0, BlockState<Ln, U>& st) {
        WriteColumn<Ln, U>(job, r0, 0, st);
        for (std::int32_t c = 1; c < job.q; ++c) {
            for (int v = 0; v < U; ++v) st.a[v] = Ln::Zero();
            WeighColumn<Ln, U>(job, c, skip_own ? r0 : -1, st);
            WriteColumn<Ln, U>(job, r0, c, st);
        }
    };

    BlockState<Ln, U> before;
    std::int32_t before_r0 = -1;
    for (std::int32_t b = 0; b < blocks; ++b) {
        const std::int32_t r0 = b * BlockRows;
        for (std::int32_t l = 0; l < BlockRows; ++l) {
            const double* point = job.points + static_cast<std::size_t>(Min(r0 + l, m - 1)) * d;
            for (std::int32_t c = 0; c < d; ++c) job.coords[c * BlockRows + l] = point[c];
        }
        BlockState<Ln, U> st;
        for (int v = 0; v < U; ++v) st.s[v] = st.a[v] = Ln::Zero();
        const PendingWeighing<Ln, U> pending{before_r0 >= 0 ? &before : nullptr, skip_own ? before_r0 : -1, weights};

        // Rows [0, ja) and [jr, n) are computed, [ja, jr) come from the store.
        const std::int32_t band = fit ? job.store.band : 0;
        const std::int32_t first_stored = band > 0 ? (b > band ? b - band : 0) : b;
        const std::int32_t ja = fit ? first_stored * BlockRows : 0;
        const std::int32_t jr = fit ? b * BlockRows : 0;
        auto compute = [&](std::int32_t from, std::int32_t to) {
            InRowOrder(from, to, r0, skip_own, [&](std::int32_t j0, std::int32_t j1, bool checks) {
                double* const dst = job.kernel + static_cast<std::size_t>(j0) * BlockRows;
                if (checks)
                    ComputeProducts<Ln, U, Fast, true>(job, k, j0, j1, dst, r0, st, pending);
                else
                    ComputeProducts<Ln, U, Fast, false>(job, k, j0, j1, dst, -1, st, pending);
            });
        };
        compute(0, ja);
        ReadStoredProducts<Ln, U>(job, b, first_stored, st, pending);
        compute(jr, n);
        if (band > 0) KeepTiles<Ln>(job, b, train_blocks);

        if (before_r0 >= 0) finish_block(before_r0, before);
        before = st;
        before_r0 = r0;
    }

    const PendingWeighing<Ln, U> last{&before, skip_own ? before_r0 : -1, weights};
    Weighing<Ln, U> weighing = BeginWeighing(job, last);
    for (std::int32_t j = 0; j < n; ++j)
        WeighRow<Ln, U>(weighing, j, job.kernel + static_cast<std::size_t>(j) * BlockRows);
    EndWeighing(weighing, last);
    finish_block(before_r0, before);
}

// Calls f(std::true_type{}) for the short form (kernel_constants.hpp), else
// f(std::false_type{}): the one place where the form becomes a template argument.
template <class F>
GAVREL_LANE_INLINE void InForm(bool short_form, F&& f) {
    if (short_form)
        f(std::true_type{});
    else
        f(std::false_type{});
}

template <class Ln>
void EstimateOn(const Job& job) {
    if (job.m == 0) return;
    InForm(job.k.short_form, [&](auto short_form) { EstimateBlocks<Ln, BlockRows / Ln::Width, decltype(short_form)::value>(job); });
}

template <class Ln, bool Fast>
void NormDistsIn(const double* x, std::int32_t count, const KernelConstants& constants, double* out) {
    constexpr int W = Ln::Width;
    const LaneConstants<Ln> k = Broadcast<Ln>(constants);
    alignas(64) double lanes[W];
    for (std::int32_t i = 0; i < count; i += W) {
        const std::int32_t here = Min(W, count - i);
        for (int l = 0; l < W; ++l) lanes[l] = x[i + Min(l, here - 1)];
        Ln::Store(lanes, Factor<Ln, Fast>(Ln::Load(lanes), k));
        for (int l = 0; l < here; ++l) out[i + l] = lanes[l];
    }
}

template <class Ln>
void NormDistsOn(const double* x, std::int32_t count, const KernelConstants& k, double* out) {
    InForm(k.short_form, [&](auto short_form) { NormDistsIn<Ln, decltype(short_form)::value>(x, count, k, out); });
}

}  // namespace
}  // namespace gavrel::kernels

#endif  // GAVREL_CORE_KERNELS_IMPL_HPP
