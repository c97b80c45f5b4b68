// The demo host's bandwidth search through the module, checked from what it wrote: each
// row of bandwidth.csv (the best grid point, the refined common factor, the per-column
// result) must carry the score that Gavrel_Cross gives at its bandwidths, bit for bit,
// and the result must be the pinned one. The demo runs are the fixture of this test.
//
//   demo_bandwidth_test PATH\Gavrel.dll
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bandwidth.hpp"
#include "bandwidth_cases.hpp"
#include "bandwidth_search.hpp"
#include "csv_table.hpp"
#include "host.hpp"

namespace gavrel::demo {
namespace {

std::string Digits6(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

Matrix RowMajor(const std::vector<Column>& columns) {
    Matrix m(static_cast<std::int32_t>(columns[0].size()), static_cast<std::int32_t>(columns.size()));
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) m.at(r, c) = columns[c][r];
    }
    return m;
}

TEST(DemoBandwidth, ScoresAreTheModulesAndResultsThePinnedOnes) {
    for (const BandwidthCase& c : BandwidthCases()) {
        SCOPED_TRACE(c.name);
        const CsvTable data = ReadCsvFile(std::string(GAVREL_DEMO_DATA_DIR) + "/" + c.file);
        std::vector<int> x_columns;
        for (const char* p : c.predictors) x_columns.push_back(ColumnIndex(data, p));
        const Column y = NumericColumns(data, {ColumnIndex(data, c.response)})[0];
        const std::vector<Column> x = NumericColumns(data, x_columns);
        const int d = static_cast<int>(x.size());

        const CsvTable written = ReadCsvFile(std::string(GAVREL_DEMO_OUT_DIR) + "/" + c.name + "/bandwidth.csv");
        std::vector<int> all;
        for (int k = 0; k <= d; ++k) all.push_back(k);
        const std::vector<Column> steps = NumericColumns(written, all);
        ASSERT_EQ(steps[0].size(), c.per_column && d > 1 ? 3u : 2u);

        const host::OwnedVariant y_table(host::Table(RowMajor({y})));
        for (std::size_t row = 0; row < steps[0].size(); ++row) {
            std::vector<double> h;
            for (int k = 0; k < d; ++k) h.push_back(steps[k][row]);
            const host::OwnedVariant x_table(host::Table(RowMajor(ScaleForBandwidths(x, h))));
            const host::CallResult loo = host::CallGavrelCross(y_table.v, x_table.v, h[0]);
            ASSERT_FALSE(loo.is_error) << "row " << row;
            const Score s = ScoreOf(y, loo.values.values);
            ASSERT_TRUE(s.scored) << "row " << row;
            EXPECT_EQ(host::Bits(s.value), host::Bits(steps[d][row])) << "row " << row << ": " << steps[d][row];
        }
        EXPECT_EQ(Digits6(steps[0][0]), c.grid_bandwidth);
        EXPECT_EQ(Digits6(steps[0][1]), c.refined_bandwidth);
        for (int k = 0; k < d; ++k) EXPECT_EQ(Digits6(steps[k].back()), c.result[k]) << "column " << k;
        EXPECT_LE(steps[d].back(), c.bound);
    }
}

}  // namespace
}  // namespace gavrel::demo
