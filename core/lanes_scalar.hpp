// One double lane, the lane interface of lanes.hpp over plain doubles: what the
// scalar path's exponential (exp_floored.hpp) runs on, with the very operations of
// the SIMD lanes. A mask is a double whose bits are all ones or all zeros.
#ifndef GAVREL_CORE_LANES_SCALAR_HPP
#define GAVREL_CORE_LANES_SCALAR_HPP

#include <bit>
#include <cstdint>

#include "lanes.hpp"

namespace gavrel::kernels {

struct ScalarLanes {
    static constexpr int Width = 1;
    using Vec = double;

    GAVREL_LANE_INLINE static Vec Load(const double* p) { return *p; }
    GAVREL_LANE_INLINE static void Store(double* p, Vec v) { *p = v; }
    GAVREL_LANE_INLINE static Vec Broadcast(double v) { return v; }
    GAVREL_LANE_INLINE static Vec BroadcastFrom(const double* p) { return *p; }
    GAVREL_LANE_INLINE static Vec Zero() { return 0.0; }

    GAVREL_LANE_INLINE static Vec Add(Vec a, Vec b) { return a + b; }
    GAVREL_LANE_INLINE static Vec Sub(Vec a, Vec b) { return a - b; }
    GAVREL_LANE_INLINE static Vec Mul(Vec a, Vec b) { return a * b; }
    GAVREL_LANE_INLINE static Vec Div(Vec a, Vec b) { return a / b; }

    GAVREL_LANE_INLINE static Vec KeepWhere(Vec mask, Vec v) { return Bits(mask) ? v : 0.0; }
    GAVREL_LANE_INLINE static Vec ClearWhere(Vec mask, Vec v) { return FromBits(~Bits(mask) & Bits(v)); }

    GAVREL_LANE_INLINE static Vec AboveFloor(Vec t, Vec floor) { return MaskOf(t > floor); }

    GAVREL_LANE_INLINE static Vec AddShiftedBits(Vec base, Vec z, int shift) {
        return FromBits(Bits(base) + (Bits(z) << shift));
    }

    // The index straight from the register, where it already is.
    GAVREL_LANE_INLINE static void LookUp(const double* table, Vec z, const std::uint32_t*,
                                          std::uint32_t index_mask, Vec& first, Vec& second) {
        const double* entry = table + 2 * (static_cast<std::uint32_t>(Bits(z)) & index_mask);
        first = entry[0];
        second = entry[1];
    }

    GAVREL_LANE_INLINE static void Transpose(Vec*) {}

    GAVREL_LANE_INLINE static Vec LaneMask(int lane) { return MaskOf(lane == 0); }

    GAVREL_LANE_INLINE static void Prefetch(const double* p) { __builtin_prefetch(p); }

    GAVREL_LANE_INLINE static std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }
    GAVREL_LANE_INLINE static double FromBits(std::uint64_t b) { return std::bit_cast<double>(b); }
    GAVREL_LANE_INLINE static Vec MaskOf(bool set) { return FromBits(set ? ~std::uint64_t(0) : 0); }
};

}  // namespace gavrel::kernels

#endif  // GAVREL_CORE_LANES_SCALAR_HPP
