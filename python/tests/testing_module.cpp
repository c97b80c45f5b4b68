// _gavrel_testing: the tests' own fixtures for the package's tests, the same code that
// the C++ tests use: the fingerprint data sets and their lines (tests/fingerprint_data),
// the search's pinned cases (tests/method/bandwidth_cases.hpp) and the demo's reading of
// the bundled CSV files. Built with the tests only; not part of the package.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bandwidth_cases.hpp"
#include "csv_table.hpp"
#include "fingerprint_data.hpp"

namespace py = pybind11;
using gavrel::Matrix;

namespace {

py::array_t<double> ArrayOf(const Matrix& m) {
    py::array_t<double> a({static_cast<py::ssize_t>(m.rows), static_cast<py::ssize_t>(m.cols)});
    std::copy(m.values.begin(), m.values.end(), a.mutable_data());
    return a;
}

// An (n,) or (n, q) array as an n x q Matrix.
Matrix MatrixOf(const py::array_t<double, py::array::c_style | py::array::forcecast>& a) {
    Matrix m(static_cast<std::int32_t>(a.shape(0)), a.ndim() == 1 ? 1 : static_cast<std::int32_t>(a.shape(1)));
    std::copy(a.data(), a.data() + a.size(), m.values.begin());
    return m;
}

const std::vector<gavrel::fingerprint::DataSet>& Sets() {
    static const std::vector<gavrel::fingerprint::DataSet> sets = gavrel::fingerprint::MakeDataSets();
    return sets;
}

const char* MethodName(gavrel::method::Method m) { return m == gavrel::method::Method::Linear ? "linear" : "constant"; }

std::vector<std::string> Strings(const std::vector<const char*>& texts) { return {texts.begin(), texts.end()}; }

}  // namespace

PYBIND11_MODULE(_gavrel_testing, m) {
    m.def("fingerprint_sets", [] {
        py::list sets;
        for (const auto& data : Sets()) {
            py::dict d;
            d["name"] = data.name;
            d["x"] = ArrayOf(data.x);
            d["y"] = ArrayOf(data.y);
            d["points"] = ArrayOf(data.points);
            d["h"] = data.h;
            sets.append(d);
        }
        return sets;
    });
    m.def(
        "fingerprint_lines",
        [](std::size_t set, const py::array_t<double>& fit, const py::array_t<double>& loo,
           const py::array_t<double>& predict) {
            return gavrel::fingerprint::Lines(Sets().at(set), MatrixOf(fit), MatrixOf(loo), MatrixOf(predict));
        },
        "The file's lines for set number `set` from its three results (column 0 of each).");
    m.def("compare_with_file", &gavrel::fingerprint::CompareWithFile);
    m.def("bandwidth_cases", [] {
        py::list cases;
        for (const gavrel::method::BandwidthCase& c : gavrel::method::BandwidthCases()) {
            py::dict d;
            d["name"] = c.name;
            d["file"] = c.file;
            d["response"] = c.response;
            d["predictors"] = Strings(c.predictors);
            d["per_column"] = c.per_column;
            d["method"] = MethodName(c.method);
            d["grid_bandwidth"] = c.grid_bandwidth;
            d["refined_bandwidth"] = c.refined_bandwidth;
            d["result"] = Strings(c.result);
            d["calls"] = c.calls;
            d["unscored"] = c.unscored;
            d["bound"] = c.bound;
            d["linear_in"] = Strings(c.linear_in);
            d["starts"] = c.starts;
            cases.append(d);
        }
        return cases;
    });
    m.def("digits6", &gavrel::method::Digits6, "\"%.6g\", as the pinned cases print bandwidths.");
    m.def(
        "read_columns",
        [](const std::string& path, const std::vector<std::string>& names) {
            const gavrel::demo::CsvTable table = gavrel::demo::ReadCsvFile(path);
            std::vector<int> indices;
            for (const std::string& name : names) indices.push_back(gavrel::demo::ColumnIndex(table, name));
            return gavrel::demo::NumericColumns(table, indices);
        },
        "The named columns of a CSV file, read as the demo reads them.");
}
