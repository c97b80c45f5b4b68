#include <algorithm>
#include <cmath>
#include <string>

#include "bandwidth.hpp"
#include "errors.hpp"
#include "log_exp.hpp"

namespace gavrel::method {

ColumnMoments MomentsOf(const Column& x) {
    const std::size_t n = x.size();
    double largest = 0;
    for (double v : x) largest = std::fmax(largest, std::fabs(v));
    // 4^-j, j = floor(e / 2) for the exponent e of the largest magnitude, kept a normal
    // double (the largest magnitude may be subnormal).
    double scale = 1;
    if (largest > 0 && std::isfinite(largest)) {
        const int e = std::ilogb(largest);
        const int j = std::clamp(e >= 0 ? e / 2 : -((1 - e) / 2), -511, 511);
        scale = std::ldexp(1.0, -2 * j);
    }
    double sum = 0;
    for (double v : x) sum += v * scale;
    const double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
    double squares = 0;
    for (double v : x) {
        const double e = v * scale - mean;
        squares += e * e;
    }
    const double deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
    return {mean / scale, deviation / scale};
}

std::vector<double> ColumnSpreads(const std::vector<Column>& columns, const std::vector<std::string>& names) {
    std::vector<double> spreads;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& x = columns[c];
        if (x.size() < 2) throw InputError("at least 2 rows are needed to choose a bandwidth");
        const double s = MomentsOf(x).deviation;
        if (!(s > 0)) {
            const std::string name = c < names.size() ? "'" + names[c] + "'" : std::to_string(c + 1);
            throw InputError("predictor column " + name + " is constant: it cannot predict anything");
        }
        spreads.push_back(s);
    }
    return spreads;
}

double ReferenceFactor(int n, int d) {
    return 1.06 * RoundedPow(static_cast<double>(n), -1.0 / (d + 4));
}

FactorRange GridRange(int n, int d, double spread1, double lower_bandwidth, double upper_bandwidth) {
    const double t0 = ReferenceFactor(n, d);
    const double ratio = 20;
    FactorRange range{t0 / 10, 2 * t0};
    if (lower_bandwidth > 0) range.lower = lower_bandwidth / spread1;
    if (upper_bandwidth > 0) range.upper = upper_bandwidth / spread1;
    if (!(range.lower < range.upper)) {
        if (upper_bandwidth > 0) range.lower = range.upper / ratio;
        else range.upper = range.lower * ratio;
    }
    return range;
}

std::vector<double> GeometricGrid(double lower, double upper, int size) {
    std::vector<double> grid(size);
    const double step = RoundedLog(upper / lower) / (size - 1);
    for (int k = 0; k < size; ++k) grid[k] = lower * RoundedExp(step * k);
    grid.front() = lower;
    grid.back() = upper;
    return grid;
}

std::vector<double> ColumnBandwidths(double t, const std::vector<double>& spreads) {
    std::vector<double> h;
    for (double s : spreads) h.push_back(t * s);
    return h;
}

double SpreadScale(double spread) {
    if (!(spread > 0) || !std::isfinite(spread)) return 1;
    return std::ldexp(1.0, -std::clamp(std::ilogb(spread), -1022, 1022));
}

std::vector<double> SpreadScales(const std::vector<Column>& columns) {
    std::vector<double> scales;
    for (const Column& x : columns) scales.push_back(SpreadScale(MomentsOf(x).deviation));
    return scales;
}

KernelInput ScaleForBandwidths(const std::vector<Column>& columns, const std::vector<double>& bandwidths,
                               const std::vector<double>& scales) {
    KernelInput input{columns, columns.empty() ? bandwidths.at(0) : bandwidths.at(0) * scales.at(0)};
    for (std::size_t c = 0; c < input.columns.size(); ++c) {
        const double g = scales.at(c);
        // (v g) (g_1 h_1 / (g h_c)) is exactly 2^k_1 (v h_1 / h_c): powers of two.
        const double factor = c == 0 ? 1.0 : input.bandwidth / (bandwidths.at(c) * g);
        for (double& v : input.columns[c]) v = v * g * factor;
    }
    return input;
}

KernelInput ScaleForBandwidths(const std::vector<Column>& columns, const std::vector<double>& bandwidths) {
    return ScaleForBandwidths(columns, bandwidths, SpreadScales(columns));
}

}  // namespace gavrel::method
