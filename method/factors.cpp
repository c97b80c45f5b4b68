#include "factors.hpp"

#include <cmath>
#include <limits>
#include <map>

#include "bandwidth.hpp"
#include "log_exp.hpp"

namespace gavrel::method {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// a / h for rho: sqrt(-ln rho), ZeroRhoScale at rho = 0.
double IndicatorScale(double rho) {
    if (rho == 0) return ZeroRhoScale;
    return std::sqrt(-RoundedLog(rho));
}

bool IsFactor(const PredictorLevels& levels, std::size_t c) { return c < levels.size() && levels[c] > 0; }

// Whether `code` is one of the codes 0..levels-1.
bool KnownCode(double code, int levels) { return code >= 0 && code < levels && code == std::floor(code); }

// tanh(v) for v >= 0, as (1 - e^-2v) / (1 + e^-2v).
double TanhOfPositive(double v) {
    const double e = RoundedExp(-2 * v);
    return (1 - e) / (1 + e);
}

}  // namespace

FactorCoding CodeFactor(const std::vector<std::string>& values) {
    FactorCoding coding;
    std::map<std::string, int> index;
    coding.codes.reserve(values.size());
    for (const std::string& v : values) {
        const auto [at, added] = index.emplace(v, static_cast<int>(coding.levels.size()));
        if (added) coding.levels.push_back(v);
        coding.codes.push_back(at->second);
    }
    return coding;
}

Column CodesAmong(const std::vector<std::string>& levels, const std::vector<std::string>& values) {
    std::map<std::string, int> index;
    for (std::size_t k = 0; k < levels.size(); ++k) index.emplace(levels[k], static_cast<int>(k));
    Column codes;
    codes.reserve(values.size());
    for (const std::string& v : values) {
        const auto at = index.find(v);
        codes.push_back(at == index.end() ? UnseenLevel : at->second);
    }
    return codes;
}

bool HasFactors(const PredictorLevels& levels) {
    for (int c : levels)
        if (c > 0) return true;
    return false;
}

std::vector<Column> NumericPredictors(const std::vector<Column>& x, const PredictorLevels& levels) {
    std::vector<Column> numeric;
    for (std::size_t c = 0; c < x.size(); ++c)
        if (!IsFactor(levels, c)) numeric.push_back(x[c]);
    return numeric;
}

std::size_t KernelColumnCount(std::size_t d, const PredictorLevels& levels) {
    std::size_t columns = 0;
    for (std::size_t c = 0; c < d; ++c) columns += IsFactor(levels, c) ? static_cast<std::size_t>(levels[c]) : 1;
    return columns;
}

void CheckFactorColumns(const std::vector<Column>& x, const PredictorLevels& levels, bool numbers_optional) {
    if (levels.empty()) return;
    if (levels.size() != x.size()) throw InputError("one kind (number or factor) per predictor column is needed");
    bool numeric = false;
    for (std::size_t c = 0; c < x.size(); ++c) {
        const std::string column = "predictor column " + std::to_string(c + 1);
        if (levels[c] < 0) throw InputError(column + " has a negative count of levels");
        if (levels[c] == 0) {
            numeric = true;
            continue;
        }
        if (levels[c] < 2) throw InputError(column + " is a factor with one level: it cannot predict anything");
        for (double code : x[c]) {
            if (!KnownCode(code, levels[c]))
                throw InputError(column + " is a factor whose codes are not 0 to its count of levels - 1");
        }
    }
    if (!numbers_optional && !numeric) throw InputError("at least one predictor column must be numeric");
}

namespace {

// The encoding with factors present, its numeric columns scaled to FactorBandwidth.
KernelInput FactorInputFor(const std::vector<Column>& x, const PredictorLevels& levels,
                           const std::vector<double>& bandwidths) {
    KernelInput input{{}, FactorBandwidth};
    for (std::size_t c = 0; c < x.size(); ++c) {
        if (!IsFactor(levels, c)) {
            const double factor = FactorBandwidth / bandwidths[c];
            Column scaled = x[c];
            for (double& v : scaled) v *= factor;
            input.columns.push_back(std::move(scaled));
            continue;
        }
        const double rho = bandwidths[c];
        if (!(rho >= 0 && rho <= 1)) {
            throw InputError("predictor column " + std::to_string(c + 1) +
                             " is a factor: its entry in the bandwidths is rho, from 0 to 1");
        }
        const double a = FactorBandwidth * IndicatorScale(rho);
        for (int k = 0; k < levels[c]; ++k) {
            Column indicator(x[c].size());
            for (std::size_t r = 0; r < indicator.size(); ++r) {
                const double code = x[c][r];
                indicator[r] = !KnownCode(code, levels[c]) ? NaN : code == k ? a : 0.0;
            }
            input.columns.push_back(std::move(indicator));
        }
    }
    return input;
}

}  // namespace

KernelInput KernelInputFor(const std::vector<Column>& x, const PredictorLevels& levels,
                           const std::vector<double>& bandwidths) {
    return KernelInputFor(x, levels, bandwidths, x);
}

KernelInput KernelInputFor(const std::vector<Column>& points, const PredictorLevels& levels,
                           const std::vector<double>& bandwidths, const std::vector<Column>& x) {
    if (bandwidths.size() != x.size()) throw InputError("one bandwidth per predictor column is needed");
    if (points.size() != x.size()) throw InputError("the points need one column per predictor column");
    if (!HasFactors(levels)) return ScaleForBandwidths(points, bandwidths, SpreadScales(x));
    return FactorInputFor(points, levels, bandwidths);
}

std::vector<int> UnseenRows(const std::vector<Column>& points, const PredictorLevels& levels) {
    std::vector<int> rows;
    const std::size_t m = points.empty() ? 0 : points[0].size();
    for (std::size_t r = 0; r < m; ++r) {
        for (std::size_t c = 0; c < points.size(); ++c) {
            if (IsFactor(levels, c) && !KnownCode(points[c][r], levels[c])) {
                rows.push_back(static_cast<int>(r));
                break;
            }
        }
    }
    return rows;
}

std::string UnseenLevelMessage(const std::string& factor, const std::string& level,
                               const std::vector<std::string>& levels) {
    std::string known;
    for (const std::string& l : levels) known += (known.empty() ? "'" : ", '") + l + "'";
    return "factor '" + factor + "' has no level '" + level + "' in the data (its levels: " + known +
           "), so there is no prediction there (#N/A), not a pooled guess";
}

double AitchisonAitkenLambda(double rho, int levels) {
    const double spread = (levels - 1) * rho;
    return spread / (1 + spread);
}

double RhoOfLogit(double u) {
    if (u <= -FactorLogitEnd) return 0;
    if (u >= FactorLogitEnd) return 1;
    const double ratio = TanhOfPositive(std::fabs(u) / 2) / TanhOfPositive(FactorLogitEnd / 2);
    return (1 + (u < 0 ? -ratio : ratio)) / 2;
}

}  // namespace gavrel::method
