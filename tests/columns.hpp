// The demo's columns (one vector per column) and the core's row-major Matrix, each made
// from the other, for the tests that score the demo's search with the core; and a
// bandwidth as the pinned cases write it.
#ifndef GAVREL_TESTS_COLUMNS_HPP
#define GAVREL_TESTS_COLUMNS_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bandwidth.hpp"
#include "matrix.hpp"

namespace gavrel::demo {

inline Matrix MatrixOf(const std::vector<Column>& columns) {
    Matrix m(static_cast<std::int32_t>(columns[0].size()), static_cast<std::int32_t>(columns.size()));
    for (std::int32_t r = 0; r < m.rows; ++r) {
        for (std::int32_t c = 0; c < m.cols; ++c) m.at(r, c) = columns[c][r];
    }
    return m;
}

inline std::vector<Column> ColumnsOf(const Matrix& m) {
    std::vector<Column> columns(m.cols, Column(m.rows));
    for (std::int32_t r = 0; r < m.rows; ++r) {
        for (std::int32_t c = 0; c < m.cols; ++c) columns[c][r] = m.at(r, c);
    }
    return columns;
}

// "%.6g", as BandwidthCase pins bandwidths.
inline std::string Digits6(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

}  // namespace gavrel::demo

#endif  // GAVREL_TESTS_COLUMNS_HPP
