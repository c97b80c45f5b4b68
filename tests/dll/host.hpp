// A test host for Gavrel.dll: loads the module as a VBA host does (LoadLibrary, then
// GetProcAddress by name) and offers small helpers for building table arguments and
// reading results. The module's path is the test program's first argument.
#ifndef GAVREL_TESTS_DLL_HOST_HPP
#define GAVREL_TESTS_DLL_HOST_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "module.hpp"
#include "variant_table.hpp"
#include "matrix.hpp"

namespace gavrel::host {

// The path given on the command line.
const std::string& ModulePath();
void SetModulePath(const char* path);

// The module, loaded once for the whole test program.
const Module& Dll();

// The scodes of the sheet errors #VALUE! and #NUM!.
constexpr SCODE ValueError = GAVREL_SCODE_VALUE;
constexpr SCODE NumError = GAVREL_SCODE_NUM;

// A rows x cols array of VT_R8 VARIANTs (or of doubles, element_type VT_R8) with the
// given lower bounds, filled row by row from `values`.
SAFEARRAY* NewArray(std::int32_t rows, std::int32_t cols, const std::vector<double>& values,
                    VARTYPE element_type = VT_VARIANT, LONG row_lower = 1, LONG col_lower = 1);

// A VT_ARRAY | VT_VARIANT table argument, 1-based, filled row by row.
VARIANT Table(std::int32_t rows, std::int32_t cols, std::initializer_list<double> values);
VARIANT Table(const Matrix& values);

// A VT_ARRAY | element_type VARIANT around `array`.
VARIANT ArrayVariant(SAFEARRAY* array, VARTYPE element_type = VT_VARIANT);

VARIANT Number(double value);

// Puts a text cell at (row, col), counted from 1, of the 1-based VARIANT table `table`.
void PutText(VARIANT& table, LONG row, LONG col, const wchar_t* text);

// What an estimator returned: the matrix of a result array, or the scode of an error.
struct CallResult {
    bool is_error = false;
    SCODE error = 0;
    Matrix values;
    std::string problem;  // non-empty when the result is neither a proper array nor VT_ERROR
};

// Checks the form of a result (VT_ARRAY | VT_VARIANT, 2 dimensions, lower bounds 1,
// VT_R8 elements) and takes it apart; clears `result`.
CallResult TakeResult(VARIANT& result);

// Calls through the module and takes the result apart; the arguments are only read.
CallResult CallGavrel(const VARIANT& responses, const VARIANT& predictors, double h);
CallResult CallGavrelCross(const VARIANT& responses, const VARIANT& predictors, double h);
CallResult CallGavrelVali(const VARIANT& responses, const VARIANT& predictors, double h, const VARIANT& points);

// An array descriptor claiming rows x cols doubles over a buffer of a few: only its
// bounds may ever be looked at. Destroyed as a descriptor, never as data.
struct Claimed {
    SAFEARRAY* array = nullptr;
    double data[4] = {1.0, 2.0, 3.0, 4.0};
    VARIANT v{};
    Claimed(ULONG rows, ULONG cols) {
        SafeArrayAllocDescriptorEx(VT_R8, 2, &array);
        array->cbElements = sizeof(double);
        array->rgsabound[0] = {cols, 1};  // the descriptor lists the last dimension first
        array->rgsabound[1] = {rows, 1};
        array->pvData = data;
        array->fFeatures |= FADF_STATIC;
        v = ArrayVariant(array, VT_R8);
    }
    ~Claimed() {
        array->pvData = nullptr;
        SafeArrayDestroyDescriptor(array);
    }
    Claimed(const Claimed&) = delete;
    Claimed& operator=(const Claimed&) = delete;
};

// A VT_ARRAY | VT_VARIANT descriptor claiming rows x cols VARIANTs over one Empty cell:
// within the working-array limit when rows * cols is, but beyond what a 32-bit process
// can allocate, so that an export must refuse it before reading a cell (a read would
// show the Empty cell as #VALUE!, or go past it). For 32-bit builds only: a 64-bit one
// may get the memory and then read past the cell.
struct ClaimedVariants {
    SAFEARRAY* array = nullptr;
    VARIANT cell;
    VARIANT v{};
    ClaimedVariants(ULONG rows, ULONG cols) {
        VariantInit(&cell);
        SafeArrayAllocDescriptorEx(VT_VARIANT, 2, &array);
        array->cbElements = sizeof(VARIANT);
        array->rgsabound[0] = {cols, 1};  // the descriptor lists the last dimension first
        array->rgsabound[1] = {rows, 1};
        array->pvData = &cell;
        array->fFeatures |= FADF_STATIC | FADF_VARIANT;
        v = ArrayVariant(array);
    }
    ~ClaimedVariants() {
        array->pvData = nullptr;
        SafeArrayDestroyDescriptor(array);
    }
    ClaimedVariants(const ClaimedVariants&) = delete;
    ClaimedVariants& operator=(const ClaimedVariants&) = delete;
};

std::uint64_t Bits(double v);

// Byte-wise equality of two VARIANTs, for checking that arguments were left alone.
bool SameBytes(const VARIANT& a, const VARIANT& b);

}  // namespace gavrel::host

#endif  // GAVREL_TESTS_DLL_HOST_HPP
