// Rows with missing values through missing_rows.hpp: which texts are missing, and on the
// air-quality data the fits of the rows used equal, bit for bit, those of the same data
// with the rows deleted by hand, with the marker at every row left out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "air_quality.hpp"
#include "bits.hpp"
#include "errors.hpp"
#include "loo_score.hpp"
#include "missing_rows.hpp"

namespace gavrel::method {
namespace {

TEST(MissingRows, WhichTextsAreMissing) {
    const struct {
        int line;
        const char* text;
        bool missing;
    } rows[] = {
        {__LINE__, "", true},      {__LINE__, " \t ", true},  {__LINE__, "NA", true},    {__LINE__, " NA\t", true},
        {__LINE__, "#N/A", true},  {__LINE__, "na", false},   {__LINE__, "Na", false},   {__LINE__, "N/A", false},
        {__LINE__, "#n/a", false}, {__LINE__, "NaN", false},  {__LINE__, "NA NA", false}, {__LINE__, "0", false},
        {__LINE__, "-", false},    {__LINE__, "NULL", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsMissingText(row.text, std::strlen(row.text)), row.missing) << "line " << row.line;
        const std::wstring wide(row.text, row.text + std::strlen(row.text));
        EXPECT_EQ(IsMissingText(wide.data(), wide.size()), row.missing) << "line " << row.line << ", wide";
    }
}

TEST(MissingRows, SelectCompactExpand) {
    const RowSelection s = RowsWithout({false, true, false, true, true, false});
    EXPECT_EQ(s.rows, 6);
    EXPECT_EQ(s.used, (std::vector<std::int32_t>{0, 2, 5}));
    EXPECT_EQ(s.omitted_count(), 3);
    EXPECT_EQ(Compacted(Column{1, 2, 3, 4, 5, 6}, s), (Column{1, 3, 6}));
    const Column full = Expanded(Column{10, 30, 60}, s, -1.0);
    EXPECT_EQ(full, (Column{10, -1, 30, -1, -1, 60}));
    EXPECT_THROW(Compacted(Column{1, 2}, s), InputError);
    EXPECT_THROW(Expanded(Column{1, 2}, s, 0.0), InputError);
    const RowSelection all = AllRows(3);
    EXPECT_EQ(all.used, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(Expanded(Column{}, RowsWithout({true, true}), 7.0), (Column{7, 7}));
}

void ExpectSameBits(const Column& got, const Column& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(Bits(got[r]), Bits(want[r])) << what << ", row " << r;
}

// The rows kept from the full data are the hand-deleted file's, and each method's fits on
// them are its fits on that file, expanded with NaN at the 42 rows left out.
TEST(MissingRows, AirQualityOmittedEqualsDeletedByHand) {
    const air_quality::Data full = air_quality::WithMissing(GAVREL_DEMO_DATA_DIR);
    const air_quality::Data complete = air_quality::Complete(GAVREL_TEST_DATA_DIR);
    const RowSelection used = RowsWithout(full.missing);
    ASSERT_EQ(used.rows, 153);
    ASSERT_EQ(used.omitted_count(), 42);
    const Column y = Compacted(full.y, used);
    const std::vector<Column> x = Compacted(full.x, used);
    ExpectSameBits(y, complete.y, "Ozone");
    for (std::size_t c = 0; c < x.size(); ++c) ExpectSameBits(x[c], complete.x[c], "predictor " + std::to_string(c));

    const std::vector<double>& h = air_quality::Bandwidths;
    for (const Method method : {Method::Constant, Method::Linear}) {
        const std::string name = method == Method::Linear ? "linear" : "constant";
        const Column fit = Expanded(InSampleFit(method, y, x, h), used, std::nan(""));
        const Column loo = Expanded(LeaveOneOutFit(method, y, x, h), used, std::nan(""));
        ExpectSameBits(Compacted(fit, used), InSampleFit(method, complete.y, complete.x, h), name + " fit");
        ExpectSameBits(Compacted(loo, used), LeaveOneOutFit(method, complete.y, complete.x, h), name + " loo");
        for (std::int32_t r = 0; r < used.rows; ++r) {
            if (used.kept[r]) continue;
            EXPECT_TRUE(std::isnan(fit[r]) && std::isnan(loo[r])) << name << ", row " << r;
        }
    }
}

}  // namespace
}  // namespace gavrel::method
