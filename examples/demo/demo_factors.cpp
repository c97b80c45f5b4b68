#include "demo_factors.hpp"

#include <algorithm>
#include <cstdio>

#include "option_pairs.hpp"
#include "table.hpp"
#include "text.hpp"

namespace gavrel::demo {

std::vector<int> FactorPositions(const std::vector<std::string>& predictors, const std::vector<std::string>& factors) {
    std::vector<int> positions;
    for (const std::string& f : factors) {
        const auto at = std::find(predictors.begin(), predictors.end(), f);
        if (at == predictors.end()) throw DataError("factor '" + f + "' is not one of the predictors");
        const int p = static_cast<int>(at - predictors.begin());
        if (std::find(positions.begin(), positions.end(), p) != positions.end())
            throw DataError("factor '" + f + "' is named twice");
        positions.push_back(p);
    }
    return positions;
}

void MarkMissingLevels(const CsvTable& table, int column, std::vector<bool>* missing) {
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const std::string& field = table.rows[r][column];
        if (!method::IsMissingText(field.data(), field.size())) continue;
        if (missing == nullptr) {
            throw DataError(table.source + ", line " + std::to_string(table.line_of_row[r]) + ", factor '" +
                            table.names[column] + "': '" + field +
                            "' is a missing value (give --missing omit to leave out the rows that have one)");
        }
        (*missing)[r] = true;
    }
}

method::FactorCoding FactorColumnOf(const CsvTable& table, int column, const method::RowSelection& used) {
    std::vector<std::string> text;
    for (std::int32_t r : used.used) text.push_back(table.rows[r][column]);
    return method::CodeFactor(text);
}

VARIANT PredictorsTable(const std::vector<method::Column>& x, const FactorColumns& factors,
                        const std::vector<std::vector<std::string>>* fields) {
    VARIANT table = host::Table(x);
    for (std::size_t c = 0; c < factors.levels.size(); ++c) {
        if (factors.levels[c] == 0) continue;
        for (std::size_t r = 0; r < x[c].size(); ++r) {
            const double code = x[c][r];
            const bool known = code >= 0 && code < factors.levels[c];
            if (!known && fields == nullptr) continue;
            const std::wstring text =
                host::Wide(fields != nullptr ? (*fields)[c][r] : factors.names[c][static_cast<std::size_t>(code)]);
            host::PutText(table, static_cast<LONG>(r + 1), static_cast<LONG>(c + 1), text.c_str());
        }
    }
    return table;
}

VARIANT FactorsValue(const FactorColumns& factors) {
    std::vector<double> positions;
    for (std::size_t c = 0; c < factors.levels.size(); ++c)
        if (factors.levels[c] > 0) positions.push_back(static_cast<double>(c + 1));
    if (positions.empty()) return host::Missing();
    Matrix row(1, static_cast<std::int32_t>(positions.size()));
    row.values = positions;
    return host::Table(row);
}

double MostFrequentLevel(const method::Column& codes, int levels) {
    std::vector<int> counts(static_cast<std::size_t>(levels), 0);
    for (double code : codes) ++counts[static_cast<std::size_t>(code)];
    return static_cast<double>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

std::string FactorSummary(const std::string& name, const std::vector<std::string>& levels, double rho) {
    std::string list;
    for (const std::string& level : levels) list += (list.empty() ? "" : ", ") + level;
    char text[160];
    std::snprintf(text, sizeof text, "), rho %.4g (Aitchison-Aitken lambda %.4g)", rho,
                  method::AitchisonAitkenLambda(rho, static_cast<int>(levels.size())));
    return name + ": " + std::to_string(levels.size()) + " levels (" + list + text;
}

}  // namespace gavrel::demo
