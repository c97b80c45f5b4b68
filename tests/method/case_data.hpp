// A bundled data set as a BandwidthCase names it: its response and predictors read with
// the demo's CSV reader, a declared factor's text coded as the method library codes it.
#ifndef GAVREL_TESTS_CASE_DATA_HPP
#define GAVREL_TESTS_CASE_DATA_HPP

#include <string>
#include <vector>

#include "bandwidth_cases.hpp"
#include "columns.hpp"
#include "csv_table.hpp"
#include "factors.hpp"

namespace gavrel::method {

struct CaseData {
    Column y;
    std::vector<Column> x;  // a factor's column holds its codes
    std::vector<std::string> names;
    PredictorLevels levels;  // empty without factors
    std::vector<std::vector<std::string>> level_names;  // per predictor: a factor's levels, by code
};

inline CaseData LoadCase(const BandwidthCase& c) {
    const demo::CsvTable table = demo::ReadCsvFile(std::string(GAVREL_DEMO_DATA_DIR) + "/" + c.file);
    CaseData data;
    data.y = demo::NumericColumns(table, {demo::ColumnIndex(table, c.response)})[0];
    for (const char* p : c.predictors) {
        const int column = demo::ColumnIndex(table, p);
        data.names.push_back(p);
        bool factor = false;
        for (const char* f : c.factors) factor = factor || std::string(f) == p;
        if (!c.factors.empty()) data.levels.push_back(0);
        data.level_names.emplace_back();
        if (!factor) {
            data.x.push_back(demo::NumericColumns(table, {column})[0]);
            continue;
        }
        std::vector<std::string> text;
        for (const auto& row : table.rows) text.push_back(row[column]);
        const FactorCoding coding = CodeFactor(text);
        data.x.push_back(coding.codes);
        data.levels.back() = static_cast<int>(coding.levels.size());
        data.level_names.back() = coding.levels;
    }
    return data;
}

}  // namespace gavrel::method

#endif  // GAVREL_TESTS_CASE_DATA_HPP
