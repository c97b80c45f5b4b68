/*
 * Converts between row-major doubles and 2-D SAFEARRAYs of VARIANTs. NewTable gives the array to
 * the VARIANT it returns, which the caller must clear, for instance through OwnedVariant;
 * ReadResult copies the numbers out and leaves the result with its owner.
 */
#include "variant_table.hpp"

namespace gavrel::host {

VARIANT NewTable(std::int32_t rows, std::int32_t cols, const double* row_major) {
    VARIANT table;
    VariantInit(&table);
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), 1}, {static_cast<ULONG>(cols), 1}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (array == nullptr) return table;
    VARIANT cell;
    VariantInit(&cell);
    V_VT(&cell) = VT_R8;
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < cols; ++c) {
            // Array indices count from 1: with 3 columns, r = 1 and c = 0 put row_major[3] at {2,
            // 1}.
            LONG index[2] = {r + 1, c + 1};
            V_R8(&cell) = row_major[static_cast<std::size_t>(r) * cols + c];
            // The array stores a copy, so one cell serves for every element.
            SafeArrayPutElement(array, index, &cell);
        }
    }
    V_VT(&table) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&table) = array;
    return table;
}

// Callers should look at is_error and problem before the numbers: a bad cell ends the reading with
// rows, cols and part of values already filled.
ResultTable ReadResult(const VARIANT& result) {
    ResultTable out;
    if (V_VT(&result) == VT_ERROR) {
        out.is_error = true;
        out.error = V_ERROR(&result);
        return out;
    }
    if (V_VT(&result) != (VT_ARRAY | VT_VARIANT) || V_ARRAY(&result) == nullptr) {
        out.problem = "a VARIANT of type " + std::to_string(V_VT(&result)) + ", not a table";
        return out;
    }
    SAFEARRAY* array = V_ARRAY(&result);
    LONG lower[2], upper[2];
    // The dimension count is tested first, so the bounds are asked for only when both dimensions
    // exist.
    if (SafeArrayGetDim(array) != 2 || FAILED(SafeArrayGetLBound(array, 1, &lower[0])) ||
        FAILED(SafeArrayGetLBound(array, 2, &lower[1])) || FAILED(SafeArrayGetUBound(array, 1, &upper[0])) ||
        FAILED(SafeArrayGetUBound(array, 2, &upper[1])) || lower[0] != 1 || lower[1] != 1) {
        out.problem = "an array that is not 2-D with bounds from 1";
        return out;
    }
    // With lower bounds of 1, the upper bounds are the counts.
    out.rows = upper[0];
    out.cols = upper[1];
    out.values.resize(static_cast<std::size_t>(out.rows) * out.cols);
    for (LONG r = 1; r <= upper[0]; ++r) {
        for (LONG c = 1; c <= upper[1]; ++c) {
            LONG index[2] = {r, c};
            // SafeArrayGetElement hands out a copy, which is cleared at the end of each pass and
            // on the early return.
            OwnedVariant cell;
            if (FAILED(SafeArrayGetElement(array, index, &cell.v)) || V_VT(&cell.v) != VT_R8) {
                out.problem = "a cell of type " + std::to_string(V_VT(&cell.v)) + ", not VT_R8";
                return out;
            }
            out.values[static_cast<std::size_t>(r - 1) * out.cols + (c - 1)] = V_R8(&cell.v);
        }
    }
    return out;
}

}  // namespace gavrel::host
