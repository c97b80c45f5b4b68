// The test host: module loading, argument building, result reading, and main().
#include "host.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>

namespace gavrel::host {

namespace {

// Written by main() before the tests run, and read when Dll() first loads the module.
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
    // Loaded once, at the first call, so SetModulePath must come before it; a later path change
    // has no effect on this handle.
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
            // `values` is row by row: with 3 columns, r = 1 and c = 2 read element 1 * 3 + 2 = 5.
            // SafeArrayPutElement takes care of the array's own storage order.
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

// The variant takes over `array`, so VariantClear on it destroys the array too; `element_type`
// must be the type the array was created with.
VARIANT ArrayVariant(SAFEARRAY* array, VARTYPE element_type) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_ARRAY | element_type;
    V_ARRAY(&v) = array;
    return v;
}

VARIANT Table(std::int32_t rows, std::int32_t cols, std::initializer_list<double> values) {
    // The temporary vector lives until the full expression ends, so its data outlasts the NewTable
    // call.
    return NewTable(rows, cols, std::vector<double>(values).data());
}

VARIANT Table(const Matrix& values) { return NewTable(values.rows, values.cols, values.values.data()); }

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
    // These indices count from the array's own lower bounds, not necessarily from 0.
    LONG index[2] = {row, col};
    SafeArrayPutElement(V_ARRAY(&table), index, &cell);
    // The array holds its own copy of the string, so this one must be freed here.
    VariantClear(&cell);
}

CallResult TakeResult(VARIANT& result) {
    // The contents pass to `owned` before VariantInit, which marks the caller's variant empty
    // without freeing anything. In the opposite order the result would be lost.
    const OwnedVariant owned(result);
    VariantInit(&result);
    const ResultTable table = ReadResult(owned.v);
    CallResult out;
    out.is_error = table.is_error;
    out.error = table.error;
    out.problem = table.problem;
    if (!table.is_error && table.problem.empty()) {
        out.values = Matrix(table.rows, table.cols);
        out.values.values = table.values;
    }
    return out;
}

namespace {

template <class Export, class... Arguments>
CallResult Call(Export function, const Arguments&... arguments) {
    VARIANT result;
    const bool returned = CallExport(function, result, arguments...);
    CallResult out = TakeResult(result);
    // Set after TakeResult, so it replaces any problem found in the contents.
    if (!returned) out.problem = "the export did not return its result pointer";
    return out;
}

}  // namespace

CallResult CallGavrel(const VARIANT& responses, const VARIANT& predictors, double h) {
    return Call(Dll().gavrel, responses, predictors, h);
}

CallResult CallGavrelCross(const VARIANT& responses, const VARIANT& predictors, double h) {
    return Call(Dll().gavrel_cross, responses, predictors, h);
}

CallResult CallGavrelVali(const VARIANT& responses, const VARIANT& predictors, double h, const VARIANT& points) {
    return Call(Dll().gavrel_vali, responses, predictors, h, points);
}

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal an identical NaN, which == does not.
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Covers the reserved fields and the array pointer as well, so equal tables in two separate arrays
// differ.
bool SameBytes(const VARIANT& a, const VARIANT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace gavrel::host

// Usage: <test program> PATH\Gavrel.dll [GoogleTest flags]
int main(int argc, char** argv) {
    // GoogleTest strips the flags it recognises from argv, so argv[1] is the module path even when
    // such flags precede it.
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-Gavrel.dll\n", argv[0]);
        return 2;
    }
    gavrel::host::SetModulePath(argv[1]);
    return RUN_ALL_TESTS();
}
