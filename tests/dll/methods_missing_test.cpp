// GavrelMethods.dll with "missing" "omit" on the air-quality data, its missing cells given
// in every form a sheet has (blank, "NA", "#N/A" as text and as an error value, ""): each
// export's results equal, bit for bit, those of the same data with those rows deleted by
// hand, and a result of a row per input row holds #N/A in every cell of a row left out.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <cmath>
#include <string>
#include <vector>

#include "air_quality.hpp"
#include "bits.hpp"
#include "loo_score.hpp"
#include "marshalling.hpp"
#include "methods_host.hpp"
#include "missing_rows.hpp"

namespace gavrel::fixture {
namespace {

using method::Column;

// The table of `columns` with each NaN (a missing field) put as the next of the missing
// forms in turn.
VARIANT TableWithMissingCells(const std::vector<Column>& columns) {
    VARIANT table = Table(columns);
    const VARIANT forms[] = {VARIANT{}, Text(L"NA"), automation::ErrorVariant(GAVREL_SCODE_NA), Text(L" #N/A "), Text(L""),
                             automation::ErrorVariant(GAVREL_SCODE_DIV0)};
    std::size_t next = 0;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t r = 0; r < columns[c].size(); ++r)
            if (std::isnan(columns[c][r]))
                PutCell(table, static_cast<LONG>(r + 1), static_cast<LONG>(c + 1), forms[next++ % std::size(forms)]);
    for (VARIANT form : forms) VariantClear(&form);
    return table;
}

// `got` (one column, a row per row of `rows`) holds `want` at the rows used and #N/A at
// every other.
void ExpectExpanded(const Result& got, const Column& want, const method::RowSelection& rows, const std::string& what) {
    ASSERT_FALSE(got.is_error) << what << ": error " << std::hex << got.error;
    ASSERT_EQ(got.problem, "") << what;
    ASSERT_EQ(got.values.rows, rows.rows) << what;
    ASSERT_EQ(got.values.cols, 1) << what;
    ASSERT_EQ(got.not_available.size(), static_cast<std::size_t>(rows.rows)) << what;
    std::size_t k = 0;
    for (std::int32_t r = 0; r < rows.rows; ++r) {
        EXPECT_EQ(got.not_available[r], !rows.kept[r]) << what << ", row " << r;
        if (rows.kept[r]) {
            EXPECT_EQ(Bits(got.values.values[r]), Bits(want[k++])) << what << ", row " << r;
        }
    }
}

void ExpectSameValues(const Result& got, const Result& want, const std::string& what) {
    ASSERT_FALSE(got.is_error) << what << ": error " << std::hex << got.error;
    ASSERT_FALSE(want.is_error) << what;
    EXPECT_TRUE(got.not_available.empty()) << what;
    ASSERT_EQ(got.values.rows, want.values.rows) << what;
    ASSERT_EQ(got.values.cols, want.values.cols) << what;
    for (std::size_t k = 0; k < want.values.values.size(); ++k)
        EXPECT_EQ(Bits(got.values.values[k]), Bits(want.values.values[k])) << what << ", cell " << k;
}

class AirQuality : public ::testing::Test {
protected:
    const air_quality::Data full = air_quality::WithMissing(GAVREL_DEMO_DATA_DIR);
    const air_quality::Data complete = air_quality::Complete(GAVREL_TEST_DATA_DIR);
    const method::RowSelection used = method::RowsWithout(full.missing);
    const OwnedVariant y{TableWithMissingCells({full.y})}, x{TableWithMissingCells(full.x)};
    const OwnedVariant y_complete{Table({complete.y})}, x_complete{Table(complete.x)};
    const OwnedVariant h{Table(1, 3, {air_quality::Bandwidths[0], air_quality::Bandwidths[1],
                                      air_quality::Bandwidths[2]})};

    // The options of a call: the method, with "missing" "omit" or not at all.
    static VARIANT OptionsOf(method::Method m, bool omit) {
        const OwnedVariant name(Text(m == method::Method::Linear ? L"linear" : L"constant")), how(Text(L" Omit "));
        return omit ? Options({{L"method", name.v}, {L"missing", how.v}}) : Options({{L"method", name.v}});
    }
};

TEST_F(AirQuality, FitsEqualThoseOfTheRowsDeletedByHand) {
    ASSERT_EQ(used.omitted_count(), 42);
    for (const method::Method m : {method::Method::Constant, method::Method::Linear}) {
        const std::string name = m == method::Method::Linear ? "linear" : "constant";
        const OwnedVariant omit(OptionsOf(m, true)), plain(OptionsOf(m, false));
        const Result fit = CallMethodFit(y_complete.v, x_complete.v, h.v, plain.v);
        const Result loo = CallMethodLooFit(y_complete.v, x_complete.v, h.v, plain.v);
        ASSERT_FALSE(fit.is_error || loo.is_error) << name;
        ExpectExpanded(CallMethodFit(y.v, x.v, h.v, omit.v), fit.values.values, used, name + " fit");
        ExpectExpanded(CallMethodLooFit(y.v, x.v, h.v, omit.v), loo.values.values, used, name + " loo");
        ExpectSameValues(CallMethodCvScore(y.v, x.v, h.v, omit.v),
                         CallMethodCvScore(y_complete.v, x_complete.v, h.v, plain.v), name + " CV score");
        ExpectSameValues(CallMethodCvGrid(y.v, x.v, omit.v), CallMethodCvGrid(y_complete.v, x_complete.v, plain.v),
                         name + " CV grid");
        // The default refuses the table, and so does "error".
        const OwnedVariant error_name(Text(L"error"));
        const OwnedVariant refuse(Options({{L"missing", error_name.v}}));
        for (const VARIANT* options : {&plain.v, &refuse.v}) {
            const Result refused = CallMethodFit(y.v, x.v, h.v, *options);
            EXPECT_TRUE(refused.is_error && refused.error == ValueError) << name;
        }
    }
}

TEST_F(AirQuality, SearchEqualsThatOfTheRowsDeletedByHand) {
    const OwnedVariant yes(Boolean(true)), how(Text(L"omit"));
    const OwnedVariant traced_omit(Options({{L"trace", yes.v}, {L"missing", how.v}}));
    const OwnedVariant traced(Options({{L"trace", yes.v}}));
    ExpectSameValues(CallMethodBandwidth(y.v, x.v, nullptr, nullptr, traced_omit.v),
                     CallMethodBandwidth(y_complete.v, x_complete.v, nullptr, nullptr, traced.v), "trace");
}

// Points: a point row with a missing cell is #N/A in its own row; the others are
// predicted from the rows used, as from the rows deleted by hand.
TEST_F(AirQuality, PredictionSkipsPointRowsWithMissingCells) {
    std::vector<bool> point_missing(full.y.size());
    for (const Column& column : full.x)
        for (std::size_t r = 0; r < column.size(); ++r) point_missing[r] = point_missing[r] || std::isnan(column[r]);
    const method::RowSelection at = method::RowsWithout(point_missing);
    ASSERT_EQ(at.omitted_count(), 7);  // Solar.R only: the rows missing Ozone alone are predicted
    for (const method::Method m : {method::Method::Constant, method::Method::Linear}) {
        const OwnedVariant omit(OptionsOf(m, true));
        const Column want = method::PredictionAt(m, complete.y, complete.x, air_quality::Bandwidths,
                                                 method::Compacted(full.x, at));
        ExpectExpanded(CallMethodPredict(y.v, x.v, h.v, x.v, omit.v), want, at,
                       m == method::Method::Linear ? "linear" : "constant");
    }
}

// NaN and infinities are numbers, not missing values: such a row is used, and its fit
// is NaN, never #N/A.
TEST(MissingOption, NaNIsNotMissing) {
    const OwnedVariant y(Table(4, 1, {1.0, std::nan(""), 3.0, 2.0})), x(Table(4, 1, {0.0, 1.0, 2.0, 3.0}));
    const OwnedVariant h(Number(1.0)), how(Text(L"omit"));
    const OwnedVariant omit(Options({{L"missing", how.v}}));
    const Result got = CallMethodFit(y.v, x.v, h.v, omit.v);
    ASSERT_FALSE(got.is_error);
    EXPECT_TRUE(got.not_available.empty());
    ASSERT_EQ(got.values.rows, 4);
    EXPECT_TRUE(std::isnan(got.values.values[0]));
}

}  // namespace
}  // namespace gavrel::fixture
