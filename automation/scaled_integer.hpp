// Integer and decimal cell values as doubles, by integer arithmetic alone.
//
// A cell may hold a 64-bit integer, a currency (a 64-bit integer counting 1/10,000)
// or a decimal (a 96-bit integer over a power of ten). Converting these through the
// floating-point unit would round twice for large values and, on 32-bit x86, would run
// on the x87 unit, whose rounding the host's control word decides. Here the quotient
// is formed and rounded with integers only, so the result is the double nearest the
// exact value (ties to even) on every machine, whatever the host's control words.
#ifndef GAVREL_AUTOMATION_SCALED_INTEGER_HPP
#define GAVREL_AUTOMATION_SCALED_INTEGER_HPP

#include <cstdint>

namespace gavrel::automation {

// The largest power of ten a decimal value may be divided by.
constexpr int MaxDecimalScale = 28;

// The double nearest to (negative ? -1 : 1) * magnitude / 10^scale, ties to even.
// magnitude: `count` 32-bit words, least significant first, count <= 3;
// 0 <= scale <= MaxDecimalScale. A zero magnitude gives +0.0.
double DoubleFromScaledInteger(const std::uint32_t* magnitude, int count, int scale, bool negative);

// Conveniences over DoubleFromScaledInteger for the integer cell types.
double DoubleFromInt64(std::int64_t value);
double DoubleFromUint64(std::uint64_t value);

// A currency value: `units` ten-thousandths, correctly rounded.
double DoubleFromCurrency(std::int64_t units);

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_SCALED_INTEGER_HPP
