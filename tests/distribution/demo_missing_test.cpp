// The demo's --missing omit, checked from what it wrote: on the air-quality data, fit.csv
// has a row per row of the file, with the status "omitted" exactly at the rows that have
// a missing value and no fitted values, band or slopes there; at every other row its
// fitted and leave-one-out values, band and slopes are, bit for bit, those of the run on
// the same data with those rows deleted by hand, and so is the chosen bandwidth; the same
// with a factor whose missing levels leave their rows out. predicted.csv (--predict-at)
// has empty fields and the status "omitted" at the points with a missing value, and at
// the others the method library's prediction, band and slopes on the complete rows. The
// demo runs are the fixture of this test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "air_quality.hpp"
#include "band.hpp"
#include "bits.hpp"
#include "csv_table.hpp"
#include "slope.hpp"

namespace gavrel::demo {
namespace {

const std::string Out = GAVREL_DEMO_OUT_DIR;

// `omitted` (fit.csv of a run with --missing omit, a row per row of the file) holds the
// status "omitted" and empty fields in `empty` at the rows `missing`, and elsewhere, field for
// field (the shortest text of each double: its bits), the rows of `complete`.
void ExpectRowsOfTheCompleteRun(const CsvTable& omitted, const CsvTable& complete, const std::vector<bool>& missing,
                                const std::vector<const char*>& empty) {
    ASSERT_EQ(omitted.names, complete.names);
    ASSERT_EQ(omitted.rows.size(), missing.size());
    const int status = ColumnIndex(omitted, "status");
    std::size_t k = 0;
    for (std::size_t r = 0; r < omitted.rows.size(); ++r) {
        const std::vector<std::string>& row = omitted.rows[r];
        if (missing[r]) {
            EXPECT_EQ(row[status], "omitted") << "row " << r;
            for (const char* column : empty) EXPECT_EQ(row[ColumnIndex(omitted, column)], CellText(std::nan(""))) << "row " << r;
            continue;
        }
        ASSERT_LT(k, complete.rows.size());
        EXPECT_EQ(row[status], "ok") << "row " << r;
        for (int c = 0; c <= status; ++c) EXPECT_EQ(row[c], complete.rows[k][c]) << "row " << r << ", " << omitted.names[c];
        ++k;
    }
    EXPECT_EQ(k, complete.rows.size());
}

TEST(DemoMissing, FitCsvOfOmittedRowsEqualsTheRowsDeletedByHand) {
    const air_quality::Data full = air_quality::WithMissing(GAVREL_DEMO_DATA_DIR);
    const CsvTable omitted = ReadCsvFile(Out + "/airquality_omit/fit.csv");
    const CsvTable complete = ReadCsvFile(Out + "/airquality_complete/fit.csv");
    const std::vector<std::string> names = {"Solar.R", "Wind",          "Temp",       "Ozone",      "fitted",
                                            "loo_fitted", "lower", "upper", "slope_Solar.R", "slope_Wind",
                                            "slope_Temp", "status"};
    ASSERT_EQ(omitted.names, names);
    ExpectRowsOfTheCompleteRun(omitted, complete, full.missing,
                               {"fitted", "loo_fitted", "lower", "upper", "slope_Solar.R", "slope_Wind", "slope_Temp"});
    EXPECT_EQ(ReadCsvFile(Out + "/airquality_omit/bandwidth.csv").rows,
              ReadCsvFile(Out + "/airquality_complete/bandwidth.csv").rows);
}

// With a factor: its missing levels leave their rows out like missing numbers, its column
// shows the file's fields, and it has no slope column.
TEST(DemoMissing, OmittedRowsWithAFactorEqualTheRowsDeletedByHand) {
    const CsvTable omitted = ReadCsvFile(Out + "/groups_omit/fit.csv");
    const CsvTable complete = ReadCsvFile(Out + "/groups_complete/fit.csv");
    ASSERT_EQ(omitted.names, (std::vector<std::string>{"x", "group", "y", "fitted", "loo_fitted", "lower", "upper", "slope_x",
                                                        "status"}));
    std::vector<bool> missing(40, false);
    for (int r : {3, 8, 15, 22}) missing[r] = true;
    ExpectRowsOfTheCompleteRun(omitted, complete, missing, {"fitted", "loo_fitted", "lower", "upper", "slope_x"});
    EXPECT_EQ(omitted.rows[3][1], "NA");
    EXPECT_EQ(omitted.rows[15][1], "east");
    EXPECT_EQ(ReadCsvFile(Out + "/groups_omit/bandwidth.csv").rows,
              ReadCsvFile(Out + "/groups_complete/bandwidth.csv").rows);
    const CsvTable curve = ReadCsvFile(Out + "/groups_omit/curve.csv");
    ASSERT_EQ(curve.names, (std::vector<std::string>{"x", "predicted", "group", "lower", "upper", "slope_x"}));
    EXPECT_EQ(curve.rows[0][2], "north");
}

TEST(DemoMissing, PointsWithAMissingValueAreOmittedTheOthersPredicted) {
    using namespace gavrel::method;
    const air_quality::Data complete = air_quality::Complete(GAVREL_TEST_DATA_DIR);
    const CsvTable predicted = ReadCsvFile(Out + "/airquality_omit/predicted.csv");
    const std::vector<std::string> results = {"predicted", "lower", "upper", "slope_Solar.R", "slope_Wind",
                                              "slope_Temp"};
    std::vector<std::string> names = {"Solar.R", "Wind", "Temp"};
    names.insert(names.end(), results.begin(), results.end());
    names.push_back("status");
    ASSERT_EQ(predicted.names, names);
    ASSERT_EQ(predicted.rows.size(), 4u);  // of air_points.csv, the 2nd and 3rd with a missing value
    const std::vector<Column> points = {{200, 250}, {10, 12}, {70, 85}};
    const Column h = NumericColumns(ReadCsvFile(Out + "/airquality_omit/bandwidth.csv"), {1})[0];
    const Band band = BandAtPoints(Method::Constant, complete.y, complete.x, h, points, BandOptions{});
    std::vector<Column> want = {band.fit, band.lower, band.upper};
    for (const Column& slope : SlopesAt(Method::Constant, complete.y, complete.x, h, points)) want.push_back(slope);
    for (std::size_t r = 0, k = 0; r < predicted.rows.size(); ++r) {
        const std::vector<std::string>& row = predicted.rows[r];
        const bool omitted = r == 1 || r == 2;
        EXPECT_EQ(row.back(), omitted ? "omitted" : "ok") << "row " << r;
        for (std::size_t c = 0; c < results.size(); ++c) {
            const std::string& field = row[ColumnIndex(predicted, results[c])];
            if (omitted) {
                EXPECT_EQ(field, CellText(std::nan(""))) << "row " << r << ", " << results[c];
            } else {
                EXPECT_EQ(Bits(std::strtod(field.c_str(), nullptr)), Bits(want[c][k])) << "row " << r << ", " << results[c];
            }
        }
        if (!omitted) ++k;
    }
}

}  // namespace
}  // namespace gavrel::demo
