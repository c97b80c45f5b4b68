// Factor predictors through GavrelMethods.dll: a table whose factor column holds the
// levels' text gives the method library's fits and search on the levels' codes, bit for
// bit (bandwidth_cases.hpp pins the search); numbers in a factor column are levels by
// value; a point with an unseen level is #N/A in its own row, the others as without it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bandwidth_cases.hpp"
#include "bits.hpp"
#include "columns.hpp"
#include "csv_table.hpp"
#include "exports.hpp"
#include "factors.hpp"
#include "loo_score.hpp"
#include "methods_host.hpp"

namespace gavrel::fixture {
namespace {

using method::Column;

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A bundled mixed data set as a sheet holds it (the factor's cells text) and as the
// method library takes it (the factor's codes).
struct SheetData {
    OwnedVariant y, x;
    Column y_values;
    std::vector<Column> x_codes;
    method::PredictorLevels levels;
    std::vector<double> factor_positions;  // from 1
    std::vector<std::vector<std::string>> texts;  // the factor columns' cells, empty for a number
};

void Load(const method::BandwidthCase& c, SheetData& data) {
    const demo::CsvTable table = demo::ReadCsvFile(std::string(GAVREL_DEMO_DATA_DIR) + "/" + c.file);
    data.y_values = demo::NumericColumns(table, {demo::ColumnIndex(table, c.response)})[0];
    std::vector<Column> placeholders;
    for (std::size_t k = 0; k < c.predictors.size(); ++k) {
        const int column = demo::ColumnIndex(table, c.predictors[k]);
        bool factor = false;
        for (const char* f : c.factors) factor = factor || std::string(f) == c.predictors[k];
        std::vector<std::string> text;
        if (!factor) {
            data.x_codes.push_back(demo::NumericColumns(table, {column})[0]);
            data.levels.push_back(0);
        } else {
            for (const auto& row : table.rows) text.push_back(row[column]);
            const method::FactorCoding coding = method::CodeFactor(text);
            data.x_codes.push_back(coding.codes);
            data.levels.push_back(static_cast<int>(coding.levels.size()));
            data.factor_positions.push_back(static_cast<double>(k + 1));
        }
        placeholders.push_back(data.x_codes.back());
        data.texts.push_back(text);
    }
    data.y.v = Table(method::MatrixOf({data.y_values}));
    data.x.v = Table(method::MatrixOf(placeholders));
    for (std::size_t k = 0; k < data.texts.size(); ++k)
        for (std::size_t r = 0; r < data.texts[k].size(); ++r)
            PutText(data.x.v, static_cast<LONG>(r + 1), static_cast<LONG>(k + 1), Wide(data.texts[k][r]).c_str());
}

TEST(MethodsFactors, TextLevelsGiveTheLibrarysFitsAndSearch) {
    for (const method::BandwidthCase& c : method::FactorBandwidthCases()) {
        SCOPED_TRACE(c.name);
        SheetData data;
        Load(c, data);
        const OwnedVariant where(Table(method::MatrixOf({data.factor_positions})));
        const OwnedVariant method_name(Text(c.method == method::Method::Linear ? L"linear" : L"constant"));
        const OwnedVariant options(Options({{L"factors", where.v}, {L"method", method_name.v}}));

        const Result chosen = CallMethodBandwidth(data.y.v, data.x.v, nullptr, nullptr, options.v);
        ASSERT_FALSE(chosen.is_error) << std::hex << chosen.error;
        ASSERT_EQ(chosen.values.values.size(), c.result.size());
        for (std::size_t k = 0; k < c.result.size(); ++k)
            EXPECT_EQ(method::Digits6(chosen.values.values[k]), c.result[k]) << "column " << k;

        // The chosen row back in, unchanged: the fit and the CV score of the library.
        const OwnedVariant h(Table(chosen.values));
        const Result fit = CallMethodFit(data.y.v, data.x.v, h.v, options.v);
        ASSERT_FALSE(fit.is_error) << std::hex << fit.error;
        const Column want =
            method::InSampleFit(c.method, data.y_values, data.x_codes, chosen.values.values, data.levels);
        ASSERT_EQ(fit.values.values.size(), want.size());
        for (std::size_t r = 0; r < want.size(); ++r) EXPECT_EQ(Bits(fit.values.values[r]), Bits(want[r])) << r;
        const Result score = CallMethodCvScore(data.y.v, data.x.v, h.v, options.v);
        ASSERT_FALSE(score.is_error);
        EXPECT_EQ(score.values.values[0],
                  method::CvScore(c.method, data.y_values, data.x_codes, chosen.values.values, {}, data.levels).value);
    }
}

// Levels as numbers and as text, and a point whose level is new.
TEST(MethodsFactors, NumberLevelsAndUnseenPoints) {
    const OwnedVariant y(Table(6, 1, {1.0, 2.5, 1.8, 3.2, 2.9, 2.2}));
    const OwnedVariant numbers(Table(6, 2, {0.0, 2, 0.7, 7, 1.5, 2, 2.1, 7, 3.0, 0.5, 3.3, 0.5}));
    OwnedVariant mixed(Table(6, 2, {0.0, 0, 0.7, 7, 1.5, 0, 2.1, 0, 3.0, 0.5, 3.3, 0}));
    PutText(mixed.v, 1, 2, L"2");
    PutText(mixed.v, 3, 2, L"2");
    PutText(mixed.v, 4, 2, L"7");
    PutText(mixed.v, 6, 2, L"0.5");
    OwnedVariant points(Table(3, 2, {0.5, 2, 1.0, 0, 2.0, 7}));
    PutText(points.v, 2, 2, L"seven");
    const OwnedVariant h(Table(1, 2, {0.8, 0.3}));
    const OwnedVariant two(Number(2.0));
    const OwnedVariant options(Options({{L"factors", two.v}}));

    const Result by_value = CallMethodFit(y.v, numbers.v, h.v, options.v);
    const Result by_text = CallMethodFit(y.v, mixed.v, h.v, options.v);
    ASSERT_FALSE(by_value.is_error || by_text.is_error);
    for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(Bits(by_text.values.values[r]), Bits(by_value.values.values[r])) << r;

    const Result at = CallMethodPredict(y.v, numbers.v, h.v, points.v, options.v);
    ASSERT_FALSE(at.is_error) << std::hex << at.error;
    EXPECT_EQ(at.problem, "");
    EXPECT_EQ(at.not_available, std::vector<std::int32_t>{1});
    // The others as the library predicts them, the levels 2, 7, 0.5 coded 0, 1, 2.
    const std::vector<Column> x = {{0.0, 0.7, 1.5, 2.1, 3.0, 3.3}, {0, 1, 0, 1, 2, 2}};
    const Column want = method::PredictionAt(method::Method::Constant, {1.0, 2.5, 1.8, 3.2, 2.9, 2.2}, x, {0.8, 0.3},
                                             {{0.5, 1.0, 2.0}, {0, method::UnseenLevel, 1}}, {0, 3});
    EXPECT_EQ(Bits(at.values.values[0]), Bits(want[0]));
    EXPECT_EQ(Bits(at.values.values[2]), Bits(want[2]));
}

}  // namespace
}  // namespace gavrel::fixture
