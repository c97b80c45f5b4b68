// The demo host's bandwidth search through GavrelMethods.dll, checked from what it
// wrote. search.csv holds the search's trace, one row per candidate: the pinned number
// of candidates and of unscored ones, one chosen row, and the pinned bandwidths at the
// best grid point, the refined common factor and the result. The scores of those three
// rows must be the ones that Gavrel.dll's own arithmetic path gives at their bandwidths,
// bit for bit: the one leave-one-out scorer with Gavrel_Cross giving the weighted means,
// of the response (constant method) or of the local-linear method's derived columns in
// one call (linear). fit.csv's
// leave-one-out column must be the leave-one-out fit at the result: its score is the
// chosen row's, bit for bit. bandwidth.csv must hold the result, one row per predictor.
// The slope_<predictor> columns of fit.csv and curve.csv must be the method library's
// slopes at the result, at the rows and along the curve, bit for bit; so must a run's
// predicted.csv (--predict-at) and its curve along another predictor (--along) be the
// library's prediction, band and slopes at their points.
// The demo runs are the fixture of this test.
//
//   demo_bandwidth_test PATH\Gavrel.dll
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "band.hpp"
#include "bandwidth.hpp"
#include "bandwidth_cases.hpp"
#include "bandwidth_search.hpp"
#include "case_data.hpp"
#include "csv_table.hpp"
#include "factors.hpp"
#include "loo_score.hpp"
#include "module_fixture.hpp"
#include "slope.hpp"

namespace gavrel::demo {
namespace {

using namespace gavrel::method;

// One row of search.csv.
struct TraceRow {
    std::string stage;
    std::vector<double> bandwidths;
    Score score;
    bool chosen = false;
};

std::vector<TraceRow> ReadTrace(const std::string& file, const std::vector<const char*>& predictors) {
    const CsvTable table = ReadCsvFile(file);
    std::vector<std::string> names = {"stage"};
    for (const char* p : predictors) names.push_back(std::string("bandwidth_") + p);
    for (const char* name : {"status", "cv_score", "chosen"}) names.push_back(name);
    EXPECT_EQ(table.names, names);
    const std::size_t d = predictors.size();
    std::vector<TraceRow> rows;
    for (const std::vector<std::string>& fields : table.rows) {
        TraceRow row;
        row.stage = fields[0];
        for (std::size_t k = 0; k < d; ++k) row.bandwidths.push_back(std::strtod(fields[1 + k].c_str(), nullptr));
        EXPECT_TRUE(fields[d + 1] == "scored" || fields[d + 1] == "unscored") << fields[d + 1];
        if (fields[d + 1] == "scored") row.score = {true, std::strtod(fields[d + 2].c_str(), nullptr)};
        else EXPECT_EQ(fields[d + 2], "");
        row.chosen = fields[d + 3] == "1";
        rows.push_back(row);
    }
    return rows;
}

// The best scored row of the stages named, the first of equal scores; -1 when none.
int BestOf(const std::vector<TraceRow>& rows, const std::vector<std::string>& stages) {
    int best = -1;
    for (int k = 0; k < static_cast<int>(rows.size()); ++k) {
        if (std::find(stages.begin(), stages.end(), rows[k].stage) == stages.end()) continue;
        if (best < 0 ? rows[k].score.scored : Better(rows[k].score, rows[best].score)) best = k;
    }
    return best;
}

TEST(DemoBandwidth, TraceScoresAndResultsAreTheModulesAndThePinnedOnes) {
    for (const BandwidthCase& c : BandwidthCases()) {
        if (c.starts != SearchStarts) continue;  // the demo searches from the default starts
        SCOPED_TRACE(c.name);
        const CsvTable data = ReadCsvFile(std::string(GAVREL_DEMO_DATA_DIR) + "/" + c.file);
        std::vector<int> x_columns;
        for (const char* p : c.predictors) x_columns.push_back(ColumnIndex(data, p));
        const Column y = NumericColumns(data, {ColumnIndex(data, c.response)})[0];
        const std::vector<Column> x = NumericColumns(data, x_columns);
        const int d = static_cast<int>(x.size());
        const std::string out = std::string(GAVREL_DEMO_OUT_DIR) + "/" + c.name;

        const std::vector<TraceRow> trace = ReadTrace(out + "/search.csv", c.predictors);
        EXPECT_EQ(static_cast<int>(trace.size()), c.calls);
        int unscored = 0, chosen = -1, chosen_rows = 0;
        for (int k = 0; k < static_cast<int>(trace.size()); ++k) {
            unscored += trace[k].score.scored ? 0 : 1;
            if (trace[k].chosen) {
                chosen = k;
                ++chosen_rows;
            }
        }
        EXPECT_EQ(unscored, c.unscored);
        ASSERT_EQ(chosen_rows, 1);
        ASSERT_TRUE(trace[chosen].score.scored);
        const int grid_best = BestOf(trace, {"grid"}), refined = BestOf(trace, {"grid", "refine"});
        ASSERT_GE(grid_best, 0);
        EXPECT_EQ(Digits6(trace[grid_best].bandwidths[0]), c.grid_bandwidth);
        EXPECT_EQ(Digits6(trace[refined].bandwidths[0]), c.refined_bandwidth);
        for (int k = 0; k < d; ++k) EXPECT_EQ(Digits6(trace[chosen].bandwidths[k]), c.result[k]) << "column " << k;
        EXPECT_LE(trace[chosen].score.value, c.bound);

        LeaveOneOutScorer score(c.method, y, x, [](const std::vector<Column>& scaled,
                                                   const std::vector<Column>& averaged, double h) {
            const fixture::OwnedVariant responses(fixture::Table(averaged)), x_table(fixture::Table(scaled));
            const fixture::Result loo = fixture::CallGavrelCross(responses.v, x_table.v, h);
            if (loo.is_error) ADD_FAILURE() << "Gavrel_Cross returned an error value";
            return loo.is_error ? std::vector<Column>(averaged.size(), Column(scaled[0].size())) : ColumnsOf(loo.values);
        });
        for (const int row : {grid_best, refined, chosen}) {
            const Score s = score(trace[row].bandwidths);
            ASSERT_TRUE(s.scored) << "row " << row;
            EXPECT_EQ(Bits(s.value), Bits(trace[row].score.value)) << "row " << row << ": " << trace[row].score.value;
        }

        // fit.csv's leave-one-out column: the leave-one-out fit at the result.
        const CsvTable fit = ReadCsvFile(out + "/fit.csv");
        const Column loo = NumericColumns(fit, {ColumnIndex(fit, "loo_fitted")})[0];
        const Score loo_score = ScoreOf(y, loo);
        ASSERT_TRUE(loo_score.scored);
        EXPECT_EQ(Bits(loo_score.value), Bits(trace[chosen].score.value));

        // bandwidth.csv: the result, a row per predictor, the same doubles.
        std::ifstream file(out + "/bandwidth.csv", std::ios::binary);
        std::string header;
        std::getline(file, header);
        EXPECT_EQ(header, "predictor,bandwidth");
        const CsvTable result = ReadCsvFile(out + "/bandwidth.csv");
        ASSERT_EQ(static_cast<int>(result.rows.size()), d);
        const Column bandwidths = NumericColumns(result, {1})[0];
        for (int k = 0; k < d; ++k) {
            EXPECT_EQ(result.rows[k][0], c.predictors[k]);
            EXPECT_EQ(Bits(bandwidths[k]), Bits(trace[chosen].bandwidths[k])) << "column " << k;
        }
    }
}

// The slope columns of a written file, named for the predictors, as numbers.
std::vector<Column> SlopeColumns(const CsvTable& table, const std::vector<const char*>& predictors) {
    std::vector<int> columns;
    for (const char* p : predictors) columns.push_back(ColumnIndex(table, std::string("slope_") + p));
    return NumericColumns(table, columns);
}

// Each column of `got` the same doubles as `want`'s, bit for bit.
void ExpectSameBits(const std::vector<Column>& got, const std::vector<Column>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(got[k].size(), want[k].size()) << what;
        for (std::size_t r = 0; r < want[k].size(); ++r)
            EXPECT_EQ(Bits(got[k][r]), Bits(want[k][r])) << what << ", column " << k + 1 << ", row " << r;
    }
}

TEST(DemoSlopes, AreTheMethodLibrarysAtTheResult) {
    for (const BandwidthCase& c : BandwidthCases()) {
        if (c.starts != SearchStarts) continue;
        SCOPED_TRACE(c.name);
        const std::string out = std::string(GAVREL_DEMO_OUT_DIR) + "/" + c.name;
        const CsvTable fit = ReadCsvFile(out + "/fit.csv");
        std::vector<int> x_columns;
        for (const char* p : c.predictors) x_columns.push_back(ColumnIndex(fit, p));
        const Column y = NumericColumns(fit, {ColumnIndex(fit, c.response)})[0];
        const std::vector<Column> x = NumericColumns(fit, x_columns);
        const Column h = NumericColumns(ReadCsvFile(out + "/bandwidth.csv"), {1})[0];
        ExpectSameBits(SlopeColumns(fit, c.predictors), SlopesInSample(c.method, y, x, h), "fit.csv");

        const CsvTable curve = ReadCsvFile(out + "/curve.csv");
        std::vector<int> point_columns = {0};
        for (std::size_t k = 1; k < c.predictors.size(); ++k) point_columns.push_back(ColumnIndex(curve, c.predictors[k]));
        ExpectSameBits(SlopeColumns(curve, c.predictors), SlopesAt(c.method, y, x, h, NumericColumns(curve, point_columns)),
                         "curve.csv");
    }
}

// curve.csv says where it was taken: after the first predictor and the prediction, one
// column per other predictor, holding its median on every row; then the band and the
// slopes.
TEST(DemoCurve, RecordsTheHeldPredictors) {
    const CsvTable curve = ReadCsvFile(std::string(GAVREL_DEMO_OUT_DIR) + "/quakes/curve.csv");
    ASSERT_EQ(curve.names, (std::vector<std::string>{"lat", "predicted", "long", "depth", "lower", "upper", "slope_lat",
                                                     "slope_long", "slope_depth"}));
    ASSERT_EQ(curve.rows.size(), 400u);
    const struct {
        const char* name;
        double median;  // of the 1000 rows of quakes.csv
    } held[] = {{"long", 181.41}, {"depth", 247}};
    for (int k = 0; k < 2; ++k) {
        const Column column = NumericColumns(curve, {ColumnIndex(curve, held[k].name)})[0];
        for (double v : column) EXPECT_EQ(v, held[k].median) << held[k].name;
    }
}

// A run at given bandwidths (--bandwidth, no search) with the band's options: fit.csv's
// and curve.csv's lower and upper columns are the method library's band at the rows and
// at the curve's points, bit for bit; fit.csv's fit is the fit at those bandwidths, and
// bandwidth.csv holds them. With a factor (--factors), the band of its levels' codes, the
// curve's held level among them, and at --predict-at's points (predicted.csv, its fields
// the file's levels) the same, a point whose level the data lack with empty bounds.
TEST(DemoBand, GivenBandwidthRunWritesTheModulesBand) {
    struct Run {
        const BandwidthCase& data;  // its file, response, predictors and factors
        const char* folder;
        std::vector<double> h;
        bool predict_at;  // with --predict-at
    };
    const Run runs[] = {
        {BandwidthCases()[0], "mcycle_given", {1.75}, false},
        {FactorBandwidthCases()[0], "groups_given", {0.2, 0.05}, true},
    };
    BandOptions options;  // as the runs' --level 0.9 --replicates 199 --seed 3
    options.level = 0.9;
    options.replicates = 199;
    options.seed = 3;
    for (const Run& run : runs) {
        const CaseData data = LoadCase(run.data);
        for (Method method : {Method::Constant, Method::Linear}) {
            const std::string folder =
                std::string(GAVREL_DEMO_OUT_DIR) + "/" + run.folder + (method == Method::Linear ? "_linear" : "");
            SCOPED_TRACE(folder);
            const CsvTable fit = ReadCsvFile(folder + "/fit.csv");
            const Band at_rows = BandAtRows(method, data.y, data.x, run.h, options, {}, data.levels);
            const Column fitted = NumericColumns(fit, {ColumnIndex(fit, "fitted")})[0];
            const Column lower = NumericColumns(fit, {ColumnIndex(fit, "lower")})[0];
            const Column upper = NumericColumns(fit, {ColumnIndex(fit, "upper")})[0];
            ASSERT_EQ(lower.size(), data.y.size());
            for (std::size_t i = 0; i < data.y.size(); ++i) {
                EXPECT_EQ(Bits(fitted[i]), Bits(at_rows.fit[i])) << "row " << i;
                EXPECT_EQ(Bits(lower[i]), Bits(at_rows.lower[i])) << "row " << i;
                EXPECT_EQ(Bits(upper[i]), Bits(at_rows.upper[i])) << "row " << i;
            }
            const CsvTable curve = ReadCsvFile(folder + "/curve.csv");
            std::vector<Column> points = {NumericColumns(curve, {0})[0]};
            for (std::size_t k = 1; k < data.x.size(); ++k) {
                const int column = ColumnIndex(curve, data.names[k]);
                if (data.levels.empty() || data.levels[k] == 0) {
                    points.push_back(NumericColumns(curve, {column})[0]);
                    continue;
                }
                std::vector<std::string> held;
                for (const auto& row : curve.rows) held.push_back(row[column]);
                points.push_back(CodesAmong(data.level_names[k], held));
            }
            const Band along = BandAtPoints(method, data.y, data.x, run.h, points, options, {}, data.levels);
            const Column curve_lower = NumericColumns(curve, {ColumnIndex(curve, "lower")})[0];
            const Column curve_upper = NumericColumns(curve, {ColumnIndex(curve, "upper")})[0];
            for (std::size_t k = 0; k < points[0].size(); ++k) {
                EXPECT_EQ(Bits(curve_lower[k]), Bits(along.lower[k])) << "point " << k;
                EXPECT_EQ(Bits(curve_upper[k]), Bits(along.upper[k])) << "point " << k;
            }
            if (run.predict_at) {
                const CsvTable predicted = ReadCsvFile(folder + "/predicted.csv");
                std::vector<std::string> levels;
                for (const auto& row : predicted.rows) levels.push_back(row[1]);
                const std::vector<Column> at = {NumericColumns(predicted, {0})[0],
                                                CodesAmong(data.level_names[1], levels)};
                const Band there = BandAtPoints(method, data.y, data.x, run.h, at, options, {}, data.levels);
                ASSERT_EQ(predicted.rows.size(), 3u);
                EXPECT_EQ(levels, (std::vector<std::string>{"north", "east", "west"}));
                const int lower_column = ColumnIndex(predicted, "lower"), upper_column = ColumnIndex(predicted, "upper");
                for (std::size_t k = 0; k < 3; ++k) {
                    const std::string& lower_field = predicted.rows[k][lower_column];
                    const std::string& upper_field = predicted.rows[k][upper_column];
                    if (k == 1) {
                        EXPECT_EQ(lower_field, "");
                        EXPECT_EQ(upper_field, "");
                        continue;
                    }
                    EXPECT_EQ(Bits(std::strtod(lower_field.c_str(), nullptr)), Bits(there.lower[k])) << "point " << k;
                    EXPECT_EQ(Bits(std::strtod(upper_field.c_str(), nullptr)), Bits(there.upper[k])) << "point " << k;
                }
            }
            const Column bandwidths = NumericColumns(ReadCsvFile(folder + "/bandwidth.csv"), {1})[0];
            EXPECT_EQ(bandwidths, run.h);
        }
    }
}

// The named columns of a written file as numbers.
std::vector<Column> NamedColumns(const CsvTable& table, const std::vector<std::string>& names) {
    std::vector<int> columns;
    for (const std::string& name : names) columns.push_back(ColumnIndex(table, name));
    return NumericColumns(table, columns);
}

// A run along depth with --predict-at at the default band options: predicted.csv's
// columns, and its values and curve.csv's band and slopes, the method library's at the
// points, bit for bit.
TEST(DemoPredictAt, PointsAndTheCurveAlongAnotherPredictorGetTheLibrarysValues) {
    const CsvTable data = ReadCsvFile(std::string(GAVREL_DEMO_DATA_DIR) + "/quakes.csv");
    const std::vector<std::string> predictors = {"lat", "long", "depth"};
    const Column y = NumericColumns(data, {ColumnIndex(data, "mag")})[0];
    const std::vector<Column> x = NamedColumns(data, predictors);
    const std::string out = std::string(GAVREL_DEMO_OUT_DIR) + "/quakes_along";
    const Column h = NumericColumns(ReadCsvFile(out + "/bandwidth.csv"), {1})[0];
    const std::vector<std::string> results = {"lower", "upper", "slope_lat", "slope_long", "slope_depth"};

    const CsvTable predicted = ReadCsvFile(out + "/predicted.csv");
    ASSERT_EQ(predicted.names, (std::vector<std::string>{"lat", "long", "depth", "predicted", "lower", "upper",
                                                         "slope_lat", "slope_long", "slope_depth", "status"}));
    const CsvTable curve = ReadCsvFile(out + "/curve.csv");
    EXPECT_EQ(curve.names, (std::vector<std::string>{"depth", "predicted", "lat", "long", "lower", "upper",
                                                     "slope_lat", "slope_long", "slope_depth"}));
    for (const CsvTable* file : {&predicted, &curve}) {
        const bool at_points = file == &predicted;
        SCOPED_TRACE(at_points ? "predicted.csv" : "curve.csv");
        const std::vector<Column> points = NamedColumns(*file, predictors);
        const Band band = BandAtPoints(Method::Constant, y, x, h, points, BandOptions{});
        std::vector<Column> want = {band.lower, band.upper};
        for (const Column& slope : SlopesAt(Method::Constant, y, x, h, points)) want.push_back(slope);
        if (at_points) {
            ASSERT_EQ(points[0].size(), 2u);
            ExpectSameBits(NamedColumns(*file, {"predicted"}), {band.fit}, "predicted");
        }
        ExpectSameBits(NamedColumns(*file, results), want, "band and slopes");
    }
    for (const auto& row : predicted.rows) EXPECT_EQ(row.back(), "ok");
}

}  // namespace
}  // namespace gavrel::demo
