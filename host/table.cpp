#include "table.hpp"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "sheet_errors.hpp"

namespace gavrel::host {

namespace {

// Stores `value` in the element at `index` of `array` in the array's element type:
// directly for VT_R8, as a VARIANT of type `cell` for VT_VARIANT, converted otherwise.
bool PutValue(SAFEARRAY* array, LONG* index, VARTYPE element, VARTYPE cell, double value) {
    if (element == VT_R8) return SUCCEEDED(SafeArrayPutElement(array, index, &value));
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
    const VARTYPE type = element == VT_VARIANT ? cell : element;
    if (type != VT_R8 && FAILED(VariantChangeType(&v, &v, 0, type))) return false;
    HRESULT hr;
    if (element == VT_VARIANT)
        hr = SafeArrayPutElement(array, index, &v);
    else if (type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN)
        hr = SafeArrayPutElement(array, index, V_BYREF(&v));  // the pointer itself
    else
        hr = SafeArrayPutElement(array, index, &V_UI1(&v));
    VariantClear(&v);
    return SUCCEEDED(hr);
}

}  // namespace

SAFEARRAY* NewArray(const Matrix& values, const ArrayForm& form) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(values.rows), form.row_lower},
                                {static_cast<ULONG>(values.cols), form.col_lower}};
    SAFEARRAY* array = SafeArrayCreate(form.element, 2, bounds);
    if (array == nullptr) return nullptr;
    for (std::int32_t r = 0; r < values.rows; ++r)
        for (std::int32_t c = 0; c < values.cols; ++c) {
            LONG index[2] = {form.row_lower + r, form.col_lower + c};
            if (!PutValue(array, index, form.element, form.cell, values.at(r, c))) {
                SafeArrayDestroy(array);
                return nullptr;
            }
        }
    return array;
}

VARIANT ArrayVariant(SAFEARRAY* array) {
    VARIANT v;
    VariantInit(&v);
    VARTYPE element = VT_VARIANT;
    if (array != nullptr) SafeArrayGetVartype(array, &element);
    V_VT(&v) = VT_ARRAY | element;
    V_ARRAY(&v) = array;
    return v;
}

VARIANT Table(const Matrix& values) {
    SAFEARRAY* array = NewArray(values);
    if (array == nullptr) {
        VARIANT empty;
        VariantInit(&empty);
        return empty;
    }
    return ArrayVariant(array);
}

VARIANT Table(std::int32_t rows, std::int32_t cols, std::initializer_list<double> values) {
    Matrix m(rows, cols);
    m.values.assign(values);
    return Table(m);
}

VARIANT Table(const std::vector<method::Column>& columns) { return Table(method::MatrixOf(columns)); }

VARIANT Number(double value) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_R8;
    V_R8(&v) = value;
    return v;
}

void PutText(VARIANT& table, LONG row, LONG col, const wchar_t* text) {
    VARIANT cell;
    VariantInit(&cell);
    V_VT(&cell) = VT_BSTR;
    V_BSTR(&cell) = SysAllocString(text);
    LONG index[2] = {row, col};
    SafeArrayPutElement(V_ARRAY(&table), index, &cell);
    VariantClear(&cell);
}

void PutCell(VARIANT& table, LONG row, LONG col, const VARIANT& cell) {
    LONG index[2] = {row, col};
    SafeArrayPutElement(V_ARRAY(&table), index, const_cast<VARIANT*>(&cell));
}

Result ReadResult(const VARIANT& result) {
    Result out;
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
    if (SafeArrayGetDim(array) != 2 || FAILED(SafeArrayGetLBound(array, 1, &lower[0])) ||
        FAILED(SafeArrayGetLBound(array, 2, &lower[1])) || FAILED(SafeArrayGetUBound(array, 1, &upper[0])) ||
        FAILED(SafeArrayGetUBound(array, 2, &upper[1])) || lower[0] != 1 || lower[1] != 1) {
        out.problem = "an array that is not 2-D with bounds from 1";
        return out;
    }
    Matrix values(upper[0], upper[1]);
    for (std::int32_t r = 0; r < values.rows; ++r)
        for (std::int32_t c = 0; c < values.cols; ++c) {
            LONG index[2] = {r + 1, c + 1};
            void* p = nullptr;
            const VARIANT* cell = nullptr;
            if (SUCCEEDED(SafeArrayPtrOfIndex(array, index, &p))) cell = static_cast<const VARIANT*>(p);
            if (cell != nullptr && V_VT(cell) == VT_ERROR && V_ERROR(cell) == GAVREL_SCODE_NA) {
                out.not_available.resize(values.values.size());
                out.not_available[static_cast<std::size_t>(r) * values.cols + c] = true;
                values.at(r, c) = std::nan("");
                continue;
            }
            if (cell == nullptr || V_VT(cell) != VT_R8) {
                out.problem = "a cell of type " + (cell ? std::to_string(V_VT(cell)) : std::string("unknown")) +
                              ", not VT_R8";
                return out;
            }
            values.at(r, c) = V_R8(cell);
        }
    out.values = std::move(values);
    return out;
}

Matrix ValuesOf(Result result, const char* export_name) {
    if (result.is_error) throw CallError(std::string(export_name) + " returned " + SheetErrorText(result.error));
    if (!result.problem.empty()) throw CallError(std::string(export_name) + " returned " + result.problem);
    return std::move(result.values);
}

Result TakeResult(VARIANT& result) {
    const OwnedVariant owned(result);
    VariantInit(&result);
    return ReadResult(owned.v);
}

}  // namespace gavrel::host
