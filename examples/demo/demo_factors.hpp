// The demo's factor predictors (--factors): columns of the CSV file read as levels, the
// tables that carry their text to GavrelMethods.dll with the "factors" option, and the
// summary's line for each factor.
#ifndef GAVREL_DEMO_DEMO_FACTORS_HPP
#define GAVREL_DEMO_DEMO_FACTORS_HPP

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "csv_table.hpp"
#include "factors.hpp"
#include "missing_rows.hpp"
#include "results.hpp"

namespace gavrel::demo {

// The positions (from 0) of `factors` among `predictors`; DataError for a factor that is
// not a predictor, or is named twice.
std::vector<int> FactorPositions(const std::vector<std::string>& predictors, const std::vector<std::string>& factors);

// Column `column` of `table` at the rows `used` as levels: each field's text as it
// stands (quotes removed), compared exactly, so that the levels are those of the rows
// used. A missing field (empty, blanks, "NA" or "#N/A": method::IsMissingText) is no
// level: with `missing` (one entry per row of `table`, which the caller has filled from
// every chosen column before it selects `used`) MarkMissingLevels sets its row's entry;
// without it, DataError naming --missing omit.
void MarkMissingLevels(const CsvTable& table, int column, std::vector<bool>* missing);
method::FactorCoding FactorColumnOf(const CsvTable& table, int column, const method::RowSelection& used);

// The table of `x` (the predictors, or points in their columns) as GavrelMethods.dll
// takes it: numbers, and in each factor column its level's text, or with `fields` (per
// column, each row's field) the field as it stands, so that an unseen level reaches the
// module as its text.
VARIANT PredictorsTable(const std::vector<method::Column>& x, const FactorColumns& factors,
                        const std::vector<std::vector<std::string>>* fields = nullptr);

// The "factors" option's value: the factor columns' positions from 1 in a row, or a
// missing value without factors.
VARIANT FactorsValue(const FactorColumns& factors);

// The most frequent code of a factor column (the first such), where a curve holds it.
double MostFrequentLevel(const method::Column& codes, int levels);

// "group: 3 levels (north, south, west), rho 0.0225 (Aitchison-Aitken lambda 0.0440)".
std::string FactorSummary(const std::string& name, const std::vector<std::string>& levels, double rho);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_DEMO_FACTORS_HPP
