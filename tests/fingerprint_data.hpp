// The fingerprint data set: a fixed table of predictors, responses and points, and the
// bits of the three estimators' values on it as text lines, compared with the committed
// tests/data/fingerprint.txt by the core's build and by each build of the module.
//
// The data come from integer arithmetic and one correctly rounded division per value,
// so every build starts from the same bits; the estimators must then agree exactly.
#ifndef GAVREL_TESTS_FINGERPRINT_DATA_HPP
#define GAVREL_TESTS_FINGERPRINT_DATA_HPP

#include <string>
#include <vector>

#include "matrix.hpp"

namespace gavrel::fingerprint {

struct DataSet {
    Matrix x, y, points;
    double h;
};

DataSet MakeDataSet();

// One line per value: "fit 0 c045a04a6cd366f3", column 0 of each matrix.
std::vector<std::string> Lines(const Matrix& fit, const Matrix& loo, const Matrix& predict);

// Compares with the file and prints the first mismatches and a count; returns 0 when
// every line agrees, 1 when some do not, 2 when the file cannot be read.
int CompareWithFile(const std::vector<std::string>& lines, const char* path);

}  // namespace gavrel::fingerprint

#endif  // GAVREL_TESTS_FINGERPRINT_DATA_HPP
