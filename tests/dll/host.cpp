// The test host: module loading, argument building, result reading, and main().
#include "host.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>

namespace gavrel::host {

namespace {

std::string module_path;

Module Load() {
    Module m;
    if (!LoadModule(module_path.c_str(), m)) std::abort();
    return m;
}

}  // namespace

const std::string& ModulePath() { return module_path; }

void SetModulePath(const char* path) { module_path = path; }

const Module& Dll() {
    static const Module module = Load();
    return module;
}

SAFEARRAY* NewArray(std::int32_t rows, std::int32_t cols, const std::vector<double>& values, VARTYPE element_type,
                    LONG row_lower, LONG col_lower) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), row_lower}, {static_cast<ULONG>(cols), col_lower}};
    SAFEARRAY* array = SafeArrayCreate(element_type, 2, bounds);
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < cols; ++c) {
            LONG index[2] = {row_lower + r, col_lower + c};
            const double x = values[static_cast<std::size_t>(r) * cols + c];
            if (element_type == VT_R8) {
                double copy = x;
                SafeArrayPutElement(array, index, &copy);
            } else {
                VARIANT cell = Number(x);
                SafeArrayPutElement(array, index, &cell);
            }
        }
    return array;
}

VARIANT ArrayVariant(SAFEARRAY* array, VARTYPE element_type) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | element_type;
    V_ARRAY(&v) = array;
    return v;
}

VARIANT Table(std::int32_t rows, std::int32_t cols, std::initializer_list<double> values) {
    return ArrayVariant(NewArray(rows, cols, std::vector<double>(values)));
}

VARIANT Table(const Matrix& values) { return ArrayVariant(NewArray(values.rows, values.cols, values.values)); }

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

Outcome TakeResult(VARIANT& result) {
    Outcome out;
    OwnedVariant owned(result);
    VariantInit(&result);
    if (V_VT(&owned.v) == VT_ERROR) {
        out.is_error = true;
        out.error = V_ERROR(&owned.v);
        return out;
    }
    if (V_VT(&owned.v) != (VT_ARRAY | VT_VARIANT) || V_ARRAY(&owned.v) == nullptr) {
        out.problem = "result type " + std::to_string(V_VT(&owned.v));
        return out;
    }
    SAFEARRAY* array = V_ARRAY(&owned.v);
    LONG lower[2], upper[2];
    if (SafeArrayGetDim(array) != 2 || FAILED(SafeArrayGetLBound(array, 1, &lower[0])) ||
        FAILED(SafeArrayGetLBound(array, 2, &lower[1])) || FAILED(SafeArrayGetUBound(array, 1, &upper[0])) ||
        FAILED(SafeArrayGetUBound(array, 2, &upper[1])) || lower[0] != 1 || lower[1] != 1) {
        out.problem = "result array not 2-D and 1-based";
        return out;
    }
    out.values = Matrix(upper[0], upper[1]);
    for (LONG r = 1; r <= upper[0]; ++r)
        for (LONG c = 1; c <= upper[1]; ++c) {
            LONG index[2] = {r, c};
            OwnedVariant cell;
            if (FAILED(SafeArrayGetElement(array, index, &cell.v)) || V_VT(&cell.v) != VT_R8) {
                out.problem = "result element not VT_R8";
                return out;
            }
            out.values.at(r - 1, c - 1) = V_R8(&cell.v);
        }
    return out;
}

Outcome CallGavrel(const VARIANT& responses, const VARIANT& predictors, double h) {
    VARIANT result;
    Dll().gavrel(&result, responses, predictors, h);
    return TakeResult(result);
}

Outcome CallGavrelCross(const VARIANT& responses, const VARIANT& predictors, double h) {
    VARIANT result;
    Dll().gavrel_cross(&result, responses, predictors, h);
    return TakeResult(result);
}

Outcome CallGavrelVali(const VARIANT& responses, const VARIANT& predictors, double h, const VARIANT& points) {
    VARIANT result;
    Dll().gavrel_vali(&result, responses, predictors, h, points);
    return TakeResult(result);
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

bool SameBytes(const VARIANT& a, const VARIANT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace gavrel::host

// Usage: <test program> PATH\Gavrel.dll [GoogleTest flags]
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-Gavrel.dll\n", argv[0]);
        return 2;
    }
    gavrel::host::SetModulePath(argv[1]);
    return RUN_ALL_TESTS();
}
