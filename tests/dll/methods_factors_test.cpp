// Factor predictors through GavrelMethods.dll: a table whose factor column holds the
// levels' text gives the method library's fits and search on the levels' codes, bit for
// bit (bandwidth_cases.hpp pins the search); numbers in a factor column are levels by
// value; a point with an unseen level is #N/A in its own row (of the prediction and of
// the band), the others as without it; with "missing" "omit" a factor's missing cells
// leave their rows out, as deleting them by hand does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "band.hpp"
#include "bandwidth_cases.hpp"
#include "bits.hpp"
#include "columns.hpp"
#include "csv_table.hpp"
#include "exports.hpp"
#include "factors.hpp"
#include "loo_score.hpp"
#include "marshalling.hpp"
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

// Levels as numbers and as text, and a point whose level is new (its prediction and its
// band).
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
    EXPECT_EQ(at.not_available, (std::vector<bool>{false, true, false}));
    // The others as the library predicts them, the levels 2, 7, 0.5 coded 0, 1, 2.
    const std::vector<Column> x = {{0.0, 0.7, 1.5, 2.1, 3.0, 3.3}, {0, 1, 0, 1, 2, 2}};
    const Column want = method::PredictionAt(method::Method::Constant, {1.0, 2.5, 1.8, 3.2, 2.9, 2.2}, x, {0.8, 0.3},
                                             {{0.5, 1.0, 2.0}, {0, method::UnseenLevel, 1}}, {0, 3});
    EXPECT_EQ(Bits(at.values.values[0]), Bits(want[0]));
    EXPECT_EQ(Bits(at.values.values[2]), Bits(want[2]));

    // The band there: #N/A in both columns of the unseen point, the library's bounds at
    // the others.
    const Result band = CallMethodBand(y.v, numbers.v, h.v, points.v, options.v);
    ASSERT_FALSE(band.is_error) << std::hex << band.error;
    EXPECT_EQ(band.not_available, (std::vector<bool>{false, false, true, true, false, false}));
    const method::Band want_band =
        method::BandAtPoints(method::Method::Constant, {1.0, 2.5, 1.8, 3.2, 2.9, 2.2}, x, {0.8, 0.3},
                             {{0.5, 1.0, 2.0}, {0, method::UnseenLevel, 1}}, method::BandOptions{}, {}, {0, 3});
    for (const std::int32_t r : {0, 2}) {
        EXPECT_EQ(Bits(band.values.at(r, 0)), Bits(want_band.lower[r])) << "point " << r;
        EXPECT_EQ(Bits(band.values.at(r, 1)), Bits(want_band.upper[r])) << "point " << r;
    }
}

// A table of `numbers`, whose columns with `texts` hold those texts instead (Empty where
// a text is null).
VARIANT CellTable(std::int32_t rows, const std::vector<Column>& numbers,
                  const std::vector<std::vector<const wchar_t*>>& texts) {
    const auto cols = static_cast<std::int32_t>(numbers.size());
    VARIANT table = Table(method::MatrixOf(numbers));
    for (std::int32_t c = 0; c < cols; ++c)
        for (std::int32_t r = 0; r < rows && !texts[c].empty(); ++r) {
            if (texts[c][r] == nullptr)
                PutCell(table, r + 1, c + 1, VARIANT{});
            else
                PutText(table, r + 1, c + 1, texts[c][r]);
        }
    return table;
}

// With "omit", a factor column's blank, "NA" and error cells are missing, not levels,
// and a level seen only in an omitted row is no level: every export gives, at the rows
// kept, the bits of the same call on the table with those rows deleted by hand, and #N/A
// at the others (a factor's slope column #N/A throughout, both bounds of the band).
TEST(MethodsFactors, OmittedRowsAreTheRowsDeletedByHand) {
    const Column x = {0.0, 0.4, 0.7, 1.1, 1.5, 1.9, 2.1, 2.4, 3.0, 3.3};
    OwnedVariant y_full(Table(method::MatrixOf({{1.0, 1.7, 2.5, 2.0, 1.8, 2.6, 0.0, 3.2, 2.9, 2.2}})));
    PutText(y_full.v, 7, 1, L"NA");
    OwnedVariant x_full(CellTable(10, {x, Column(10, 0.0)},
                                    {{}, {L"a", nullptr, L"b", L"NA", L"a", nullptr, L"c", L"b", L"a", L"b"}}));
    PutCell(x_full.v, 6, 2, automation::ErrorVariant(GAVREL_SCODE_NA));  // row 6: an error cell
    const std::vector<bool> kept = {true, false, true, false, true, false, false, true, true, true};
    const OwnedVariant y_kept(Table(method::MatrixOf({{1.0, 2.5, 1.8, 3.2, 2.9, 2.2}})));
    const OwnedVariant x_kept(
        CellTable(6, {{0.0, 0.7, 1.5, 2.4, 3.0, 3.3}, Column(6, 0.0)}, {{}, {L"a", L"b", L"a", L"b", L"a", L"b"}}));
    // Points: a missing level (omitted), the level seen only in an omitted row (unseen).
    const OwnedVariant points(CellTable(3, {{0.5, 1.0, 2.0}, Column(3, 0.0)}, {{}, {L"b", L"NA", L"c"}}));
    const OwnedVariant two(Number(2.0)), omit(Text(L"omit"));
    const OwnedVariant factors(Options({{L"factors", two.v}})),
        factors_omit(Options({{L"factors", two.v}, {L"missing", omit.v}}));
    const OwnedVariant h(Table(1, 2, {0.8, 0.4}));

    // Without "omit" the missing cells are refused.
    EXPECT_EQ(CallMethodFit(y_full.v, x_full.v, h.v, factors.v).error, GAVREL_SCODE_VALUE);
    const auto expect_rows = [](const Result& got, const Result& want, const std::vector<bool>& rows,
                                const char* what) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(got.is_error || want.is_error) << std::hex << got.error << " " << want.error;
        ASSERT_EQ(got.values.rows, static_cast<std::int32_t>(rows.size()));
        ASSERT_EQ(got.values.cols, want.values.cols);
        std::int32_t k = 0;
        for (std::int32_t r = 0; r < got.values.rows; ++r) {
            for (std::int32_t c = 0; c < got.values.cols; ++c) {
                const std::size_t cell = static_cast<std::size_t>(r) * got.values.cols + c;
                const bool na_wanted =
                    !rows[r] || (!want.not_available.empty() &&
                                 want.not_available[static_cast<std::size_t>(k) * want.values.cols + c]);
                EXPECT_EQ(!got.not_available.empty() && got.not_available[cell], na_wanted) << r << ", " << c;
                if (!na_wanted) {
                    EXPECT_EQ(Bits(got.values.at(r, c)), Bits(want.values.at(k, c))) << r << ", " << c;
                }
            }
            if (rows[r]) ++k;
        }
    };
    expect_rows(CallMethodFit(y_full.v, x_full.v, h.v, factors_omit.v),
                CallMethodFit(y_kept.v, x_kept.v, h.v, factors.v), kept, "fit");
    expect_rows(CallMethodLooFit(y_full.v, x_full.v, h.v, factors_omit.v),
                CallMethodLooFit(y_kept.v, x_kept.v, h.v, factors.v), kept, "leave-one-out fit");
    const Result slopes = CallMethodSlope(y_full.v, x_full.v, h.v, VARIANT{}, factors_omit.v);
    expect_rows(slopes, CallMethodSlope(y_kept.v, x_kept.v, h.v, VARIANT{}, factors.v), kept, "slopes");
    ASSERT_EQ(slopes.not_available.size(), 20u);
    for (std::int32_t r = 0; r < 10; ++r) EXPECT_TRUE(slopes.not_available[r * 2 + 1]) << "factor slope, row " << r;
    // The point rows kept are the first and the third, whose level "c" is unseen: #N/A.
    const OwnedVariant kept_points(CellTable(2, {{0.5, 2.0}, Column(2, 0.0)}, {{}, {L"b", L"c"}}));
    const Result at = CallMethodPredict(y_full.v, x_full.v, h.v, points.v, factors_omit.v);
    expect_rows(at, CallMethodPredict(y_kept.v, x_kept.v, h.v, kept_points.v, factors.v), {true, false, true},
                "prediction");
    EXPECT_EQ(at.not_available, (std::vector<bool>{false, true, true}));
    expect_rows(CallMethodBand(y_full.v, x_full.v, h.v, VARIANT{}, factors_omit.v),
                CallMethodBand(y_kept.v, x_kept.v, h.v, VARIANT{}, factors.v), kept, "band");
    const Result band_at = CallMethodBand(y_full.v, x_full.v, h.v, points.v, factors_omit.v);
    expect_rows(band_at, CallMethodBand(y_kept.v, x_kept.v, h.v, kept_points.v, factors.v), {true, false, true},
                "band at points");
    EXPECT_EQ(band_at.not_available, (std::vector<bool>{false, false, true, true, true, true}));
    const Result chosen = CallMethodBandwidth(y_full.v, x_full.v, nullptr, nullptr, factors_omit.v);
    const Result chosen_kept = CallMethodBandwidth(y_kept.v, x_kept.v, nullptr, nullptr, factors.v);
    expect_rows(chosen, chosen_kept, {true}, "search");
}

}  // namespace
}  // namespace gavrel::fixture
