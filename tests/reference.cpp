#include "reference.hpp"

#include <cmath>

namespace gavrel::reference {

long double WeightedMean(const double* point, const std::vector<double>& x, const std::vector<double>& y,
                         std::int32_t d, long double h, std::int32_t left_out) {
    const long double pi = 3.14159265358979L;  // the kernel's 15-digit pi
    const long double coefficient = 1.0L / (std::sqrt(2.0L * pi) * h);
    const std::int32_t n = static_cast<std::int32_t>(y.size());
    std::vector<long double> k(y.size());
    long double s = 0.0L;
    for (std::int32_t j = 0; j < n; ++j) {
        if (j == left_out) continue;
        long double p = 1.0L;
        for (std::int32_t c = 0; c < d; ++c) {
            const long double delta = static_cast<long double>(point[c]) - x[static_cast<std::size_t>(j) * d + c];
            p *= coefficient * std::exp(-(delta * delta) / (2.0L * h * h));
        }
        k[j] = p;
        s += p;
    }
    long double a = 0.0L;
    for (std::int32_t j = 0; j < n; ++j)
        if (j != left_out) a += k[j] * y[j];
    return a / s;
}

bool LongDoubleIsExtended() {
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-60L;
    return one + tiny != one;
}

}  // namespace gavrel::reference
