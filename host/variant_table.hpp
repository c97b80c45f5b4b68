// Tables as they cross the exports: a VARIANT that clears itself, a table argument
// built from numbers, and a result taken apart with its form checked. Shared by the
// demo host and the test programs.
#ifndef GAVREL_HOST_VARIANT_TABLE_HPP
#define GAVREL_HOST_VARIANT_TABLE_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gavrel::host {

// Owns one VARIANT and clears it on destruction.
struct OwnedVariant {
    VARIANT v;
    OwnedVariant() { VariantInit(&v); }
    explicit OwnedVariant(const VARIANT& taken) : v(taken) {}
    ~OwnedVariant() { VariantClear(&v); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
};

// A VT_ARRAY | VT_VARIANT table of rows x cols VT_R8 variants, bounds from 1, as a
// worksheet range's Value is: element (r, c) is row_major[r * cols + c]. A VARIANT of
// type VT_EMPTY when the array cannot be made.
VARIANT NewTable(std::int32_t rows, std::int32_t cols, const double* row_major);

// What an estimator returned: the numbers of a result array (row-major), or the
// scode of a sheet error.
struct ResultTable {
    bool is_error = false;
    SCODE error = 0;
    std::int32_t rows = 0, cols = 0;
    std::vector<double> values;
    std::string problem;  // non-empty when the result is neither a proper array nor VT_ERROR
};

// Checks the form of a result (VT_ARRAY | VT_VARIANT, 2 dimensions, lower bounds 1,
// VT_R8 elements) and reads it; the result is only read.
ResultTable ReadResult(const VARIANT& result);

// Calls an estimator export (Gavrel, GavrelVali, Gavrel_Cross) into a fresh `result`,
// as a host does through its declaration; false when the export did not return the
// hidden result pointer it was given.
template <class Export, class... Arguments>
bool CallExport(Export function, VARIANT& result, const Arguments&... arguments) {
    VariantInit(&result);
    return function(&result, arguments...) == &result;
}

}  // namespace gavrel::host

#endif  // GAVREL_HOST_VARIANT_TABLE_HPP
