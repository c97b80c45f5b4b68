#include <cmath>
#include <string>

#include "bandwidth.hpp"
#include "errors.hpp"
#include "log_exp.hpp"

namespace gavrel::method {

std::vector<double> ColumnSpreads(const std::vector<Column>& columns, const std::vector<std::string>& names) {
    std::vector<double> spreads;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& x = columns[c];
        if (x.size() < 2) throw InputError("at least 2 rows are needed to choose a bandwidth");
        double sum = 0;
        for (double v : x) sum += v;
        const double mean = sum / static_cast<double>(x.size());
        double squares = 0;
        for (double v : x) squares += (v - mean) * (v - mean);
        const double s = std::sqrt(squares / static_cast<double>(x.size() - 1));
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

std::vector<Column> ScaleForBandwidths(const std::vector<Column>& columns, const std::vector<double>& bandwidths) {
    std::vector<Column> scaled = columns;
    for (std::size_t c = 1; c < scaled.size(); ++c) {
        const double factor = bandwidths[0] / bandwidths[c];
        for (double& v : scaled[c]) v *= factor;
    }
    return scaled;
}

}  // namespace gavrel::method
