// Tables as they cross the exports: a VARIANT that clears itself, a table argument of any
// element type and bounds built from a Matrix (a worksheet range's form, 1-based
// VARIANTs holding doubles, as the common case), and a result read back into a Matrix
// with its form checked.
#ifndef GAVREL_HOST_TABLE_HPP
#define GAVREL_HOST_TABLE_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "columns.hpp"
#include "matrix.hpp"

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

// The form of an array argument. `element` is the array's element type: VT_VARIANT
// (each cell a VARIANT of type `cell`), VT_R8 (plain doubles), or any other type that
// a double converts to (VT_I4, VT_R4, VT_BSTR...). Values are converted as
// VariantChangeType converts a VT_R8. The lower bounds are those of the rows and the
// columns.
struct ArrayForm {
    VARTYPE element = VT_VARIANT;
    VARTYPE cell = VT_R8;
    LONG row_lower = 1;
    LONG col_lower = 1;
};

// A new rows x cols array of `values` in `form`; null when the array cannot be made or
// a value does not convert. The caller owns it.
SAFEARRAY* NewArray(const Matrix& values, const ArrayForm& form = {});

// A VARIANT of type VT_ARRAY | the array's element type, referring to `array` (taking it
// over when the VARIANT is owned).
VARIANT ArrayVariant(SAFEARRAY* array);

// A worksheet range's Value: VT_ARRAY | VT_VARIANT, 1-based, VT_R8 cells. VT_EMPTY when
// the array cannot be made.
VARIANT Table(const Matrix& values);
// The same filled row by row from `values`, or from columns of one length.
VARIANT Table(std::int32_t rows, std::int32_t cols, std::initializer_list<double> values);
VARIANT Table(const std::vector<method::Column>& columns);

VARIANT Number(double value);

// Puts a text cell at (row, col), counted from the array's lower bounds, into the
// VARIANT table `table`.
void PutText(VARIANT& table, LONG row, LONG col, const wchar_t* text);
// The same for any cell (Empty, an error value...), copied into the table.
void PutCell(VARIANT& table, LONG row, LONG col, const VARIANT& cell);

// What an export returned: the values of a result table, or the scode of a sheet error.
struct Result {
    bool is_error = false;
    SCODE error = 0;
    Matrix values;
    std::string problem;  // non-empty when the result is neither a proper table nor VT_ERROR
    // Per cell of values, row-major: whether the module gave #N/A there (a row left out
    // for a missing value; the value is NaN). Empty when no cell is #N/A.
    std::vector<bool> not_available;
};

// Checks the form of a result (VT_ARRAY | VT_VARIANT, 2 dimensions, lower bounds 1,
// VT_R8 cells or #N/A) and reads it; the result is only read.
Result ReadResult(const VARIANT& result);
// The same, then clears `result`.
Result TakeResult(VARIANT& result);

// A call whose result is not a table of numbers: the export's name and what it gave, in
// words (the sheet error by name, or what is wrong with the form). For a host's user.
struct CallError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The values of `result`, or CallError naming `export_name`.
Matrix ValuesOf(Result result, const char* export_name);

// Calls an export that returns its VARIANT through a hidden result pointer into a fresh
// `result`, as a host does through its declaration; false when the export did not return
// the pointer it was given.
template <class Export, class... Arguments>
bool CallExport(Export function, VARIANT& result, const Arguments&... arguments) {
    VariantInit(&result);
    return function(&result, arguments...) == &result;
}

// Calls such an export and takes its result apart; the arguments are only read.
template <class Export, class... Arguments>
Result Call(Export function, const Arguments&... arguments) {
    VARIANT result;
    const bool returned = CallExport(function, result, arguments...);
    Result out = TakeResult(result);
    if (!returned) out.problem = "another pointer than the result pointer it was given";
    return out;
}

}  // namespace gavrel::host

#endif  // GAVREL_HOST_TABLE_HPP
