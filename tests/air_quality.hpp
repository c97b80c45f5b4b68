// The bundled air-quality data with its missing values (examples/data/airquality.csv) and
// the same data with those rows deleted by hand (tests/data/airquality_complete.csv),
// read with the demo's CSV reader: Ozone against Solar.R, Wind and Temp.
#ifndef GAVREL_TESTS_AIR_QUALITY_HPP
#define GAVREL_TESTS_AIR_QUALITY_HPP

#include <string>
#include <vector>

#include "csv_table.hpp"

namespace gavrel::air_quality {

using Column = std::vector<double>;

struct Data {
    Column y;                   // Ozone
    std::vector<Column> x;      // Solar.R, Wind, Temp
    std::vector<bool> missing;  // per row: a missing field in one of them (NaN in its place)
};

// Bandwidths within the spread of each predictor.
inline const std::vector<double> Bandwidths = {60.0, 2.5, 6.0};

// All 153 rows, the missing fields marked.
inline Data WithMissing(const std::string& data_dir) {
    const demo::CsvTable table = demo::ReadCsvFile(data_dir + "/airquality.csv");
    Data data;
    data.missing.assign(table.rows.size(), false);
    data.y = demo::NumericColumns(table, {demo::ColumnIndex(table, "Ozone")}, &data.missing)[0];
    data.x = demo::NumericColumns(table,
                                  {demo::ColumnIndex(table, "Solar.R"), demo::ColumnIndex(table, "Wind"),
                                   demo::ColumnIndex(table, "Temp")},
                                  &data.missing);
    return data;
}

// The 111 complete rows, read as any data set is (a missing field would end the reading).
inline Data Complete(const std::string& test_data_dir) {
    const demo::CsvTable table = demo::ReadCsvFile(test_data_dir + "/airquality_complete.csv");
    Data data;
    data.y = demo::NumericColumns(table, {demo::ColumnIndex(table, "Ozone")})[0];
    data.x = demo::NumericColumns(table, {demo::ColumnIndex(table, "Solar.R"), demo::ColumnIndex(table, "Wind"),
                                          demo::ColumnIndex(table, "Temp")});
    data.missing.assign(data.y.size(), false);
    return data;
}

}  // namespace gavrel::air_quality

#endif  // GAVREL_TESTS_AIR_QUALITY_HPP
