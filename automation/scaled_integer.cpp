// Correctly rounded doubles from scaled integers, without floating-point arithmetic.
//
// Method: value = M / 10^s with M < 2^96. For s > 0 the quotient Q = floor(M * 2^160 / 10^s)
// is formed by s short divisions by 10 (floor(floor(x / a) / b) = floor(x / ab), and x is
// a multiple of ab exactly when every step leaves no remainder, so the remainders give
// the sticky bit). Since 10^28 < 2^94, Q >= 2^66 whenever M >= 1: more than the 53 bits
// of a double plus a rounding bit, so Q with the sticky bit rounds exactly as the exact
// quotient does. For s = 0, Q = M and nothing is lost. The result is Q * 2^-shift,
// assembled from its fields: every value in range is a normal double.
#include "scaled_integer.hpp"

#include <bit>

namespace gavrel::automation {

namespace {

constexpr int WideWords = 8;        // 256 bits: a 96-bit magnitude shifted left by 160
constexpr int DecimalShiftWords = 5;  // the shift, 160 bits, in whole words
constexpr int MantissaBits = 53;

using Wide = std::uint32_t[WideWords];

// Divides x by `divisor` in place; returns the remainder.
std::uint32_t DivideInPlace(Wide& x, std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (int i = WideWords - 1; i >= 0; --i) {
        const std::uint64_t current = (remainder << 32) | x[i];
        x[i] = static_cast<std::uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    return static_cast<std::uint32_t>(remainder);
}

// Index of the highest set bit, -1 for zero.
int HighestBit(const Wide& x) {
    for (int i = WideWords - 1; i >= 0; --i)
        if (x[i] != 0) return i * 32 + 31 - std::countl_zero(x[i]);
    return -1;
}

std::uint32_t WordAt(const Wide& x, int i) { return i < WideWords ? x[i] : 0; }

// The 64 bits of x starting at bit `low`.
std::uint64_t BitsFrom(const Wide& x, int low) {
    const int word = low / 32;
    const int offset = low % 32;
    const std::uint64_t w0 = WordAt(x, word), w1 = WordAt(x, word + 1), w2 = WordAt(x, word + 2);
    if (offset == 0) return w0 | (w1 << 32);
    return (w0 >> offset) | (w1 << (32 - offset)) | (w2 << (64 - offset));
}

bool AnyBitBelow(const Wide& x, int bit) {
    for (int i = 0; i < bit / 32; ++i)
        if (x[i] != 0) return true;
    const int rest = bit % 32;
    return rest != 0 && (x[bit / 32] & ((std::uint32_t(1) << rest) - 1)) != 0;
}

// The double nearest to (Q + (sticky ? a fraction in (0, 1) : 0)) * 2^-shift, where
// Q has at least MantissaBits + 1 bits whenever sticky is set.
double RoundToDouble(const Wide& q, bool sticky, int shift, bool negative) {
    const int top = HighestBit(q);
    if (top < 0) return 0.0;
    std::uint64_t mantissa;  // leading bit at position 52 once normalised
    int exponent = top - shift;
    if (top < MantissaBits) {
        mantissa = BitsFrom(q, 0) << (MantissaBits - 1 - top);
    } else {
        const int low = top - (MantissaBits - 1);
        mantissa = BitsFrom(q, low) & ((std::uint64_t(1) << MantissaBits) - 1);
        const bool round = (BitsFrom(q, low - 1) & 1) != 0;
        sticky = sticky || AnyBitBelow(q, low - 1);
        if (round && (sticky || (mantissa & 1) != 0)) ++mantissa;
        if (mantissa >> MantissaBits != 0) {
            mantissa >>= 1;
            ++exponent;
        }
    }
    const std::uint64_t fraction = mantissa & ((std::uint64_t(1) << (MantissaBits - 1)) - 1);
    const std::uint64_t biased = static_cast<std::uint64_t>(exponent + 1023);
    return std::bit_cast<double>((negative ? std::uint64_t(1) << 63 : 0) | (biased << 52) | fraction);
}

}  // namespace

double DoubleFromScaledInteger(const std::uint32_t* magnitude, int count, int scale, bool negative) {
    Wide q{};
    const int first = scale > 0 ? DecimalShiftWords : 0;
    for (int i = 0; i < count; ++i) q[first + i] = magnitude[i];
    bool sticky = false;
    for (int i = 0; i < scale; ++i) sticky = DivideInPlace(q, 10) != 0 || sticky;
    return RoundToDouble(q, sticky, first * 32, negative);
}

namespace {

double FromWords64(std::uint64_t magnitude, int scale, bool negative) {
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(magnitude), static_cast<std::uint32_t>(magnitude >> 32)};
    return DoubleFromScaledInteger(words, 2, scale, negative);
}

// value / 10^scale; the magnitude of INT64_MIN, 2^63, comes from unsigned negation.
double FromSigned64(std::int64_t value, int scale) {
    const std::uint64_t bits = static_cast<std::uint64_t>(value);
    return FromWords64(value < 0 ? std::uint64_t(0) - bits : bits, scale, value < 0);
}

}  // namespace

double DoubleFromUint64(std::uint64_t value) { return FromWords64(value, 0, false); }

double DoubleFromInt64(std::int64_t value) { return FromSigned64(value, 0); }

double DoubleFromCurrency(std::int64_t units) { return FromSigned64(units, 4); }

}  // namespace gavrel::automation
