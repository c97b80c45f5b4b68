// The demo's --missing omit, checked from what it wrote: on the air-quality data, fit.csv
// has a row per row of the file, with the status "omitted" exactly at the rows that have
// a missing value and no fitted values, band or slopes there; at every other row its fitted and
// leave-one-out values are, bit for bit, those of the run on the same data with those
// rows deleted by hand, and so is the chosen bandwidth. The two demo runs are the
// fixture of this test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "air_quality.hpp"
#include "bits.hpp"
#include "csv_table.hpp"

namespace gavrel::demo {
namespace {

const std::string Out = GAVREL_DEMO_OUT_DIR;

TEST(DemoMissing, FitCsvOfOmittedRowsEqualsTheRowsDeletedByHand) {
    const air_quality::Data full = air_quality::WithMissing(GAVREL_DEMO_DATA_DIR);
    const CsvTable omitted = ReadCsvFile(Out + "/airquality_omit/fit.csv");
    const CsvTable complete = ReadCsvFile(Out + "/airquality_complete/fit.csv");
    const std::vector<std::string> names = {"Solar.R", "Wind",          "Temp",       "Ozone",      "fitted",
                                            "loo_fitted", "lower",  "upper", "slope_Solar.R", "slope_Wind",
                                            "slope_Temp", "status"};
    ASSERT_EQ(omitted.names, names);
    ASSERT_EQ(complete.names, names);
    ASSERT_EQ(omitted.rows.size(), full.missing.size());
    const int status = ColumnIndex(omitted, "status");
    std::size_t k = 0;
    for (std::size_t r = 0; r < omitted.rows.size(); ++r) {
        const std::vector<std::string>& row = omitted.rows[r];
        if (full.missing[r]) {
            EXPECT_EQ(row[status], "omitted") << "row " << r;
            for (const char* column : {"fitted", "loo_fitted", "lower", "upper", "slope_Solar.R", "slope_Wind",
                                       "slope_Temp"})
                EXPECT_EQ(row[ColumnIndex(omitted, column)], CellText(std::nan(""))) << "row " << r;
            continue;
        }
        ASSERT_LT(k, complete.rows.size());
        EXPECT_EQ(row[status], "ok") << "row " << r;
        EXPECT_EQ(complete.rows[k][status], "ok") << "complete row " << k;
        for (int c = 0; c < status; ++c) {
            const double got = std::strtod(row[c].c_str(), nullptr), want = std::strtod(complete.rows[k][c].c_str(), nullptr);
            EXPECT_EQ(Bits(got), Bits(want)) << "row " << r << ", column " << names[c];
        }
        ++k;
    }
    EXPECT_EQ(k, complete.rows.size());
    EXPECT_EQ(ReadCsvFile(Out + "/airquality_omit/bandwidth.csv").rows,
              ReadCsvFile(Out + "/airquality_complete/bandwidth.csv").rows);
}

}  // namespace
}  // namespace gavrel::demo
