// Missing cells of table arguments and results with #N/A rows; see missing_cells.hpp.
#include "missing_cells.hpp"

#include <cmath>
#include <new>

#include "boundary.hpp"

namespace gavrel::automation {

namespace {

// Releases what the reading VARIANT holds when the reading ends, however it ends.
struct Cell {
    VARIANT v;
    Cell() { VariantInit(&v); }
    ~Cell() { VariantClear(&v); }
    // Copying is deleted because two owners of one VARIANT would both clear it and free the same
    // string twice.
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
};

// A null BSTR stands for empty text: SysStringLen gives 0 for it, so a literal empty string takes
// the place of the null pointer and the cell is judged by the same rule as any other text.
bool IsMissingString(const BSTR text) {
    return method::IsMissingText(text != nullptr ? text : L"", SysStringLen(text));
}

}  // namespace

bool IsMissingCell(const VARIANT& cell) {
    switch (V_VT(&cell)) {
        case VT_EMPTY:
        case VT_ERROR: return true;
        // A reference counts as missing only when it leads to a value; a null pointer here falls
        // through to the reader, which decides on it as on any other cell.
        case VT_BYREF | VT_ERROR: return V_ERRORREF(&cell) != nullptr;
        case VT_BSTR: return IsMissingString(V_BSTR(&cell));
        case VT_BYREF | VT_BSTR: return V_BSTRREF(&cell) != nullptr && IsMissingString(*V_BSTRREF(&cell));
        default: return false;
    }
}

Outcome ReadTableMarkingMissing(const Table& table, std::int32_t rows, std::int32_t cols, Matrix& values,
                                std::vector<bool>& missing) {
    // Only an array of VARIANTs can hold a missing cell, so every other argument takes the
    // ordinary reader and leaves `missing` untouched.
    if (table.array == nullptr || table.element != VT_VARIANT) return ReadTable(table, rows, cols, values);
    const Outcome readable = CheckReadable(table, rows, cols);
    if (readable != Outcome::Ok) return readable;
    Matrix read(rows, cols);
    Cell cell;
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < cols; ++c) {
            // In range: TableShape ensured that lower + count - 1 fits in a LONG.
            LONG index[2] = {static_cast<LONG>(table.row_lower + static_cast<std::int64_t>(r)),
                             static_cast<LONG>(table.col_lower + static_cast<std::int64_t>(c))};
            const HRESULT hr = SafeArrayGetElement(table.array, index, &cell.v);
            // Running out of memory is told apart from other read failures, so that the caller
            // does not blame the cell's content for it.
            if (hr == E_OUTOFMEMORY) return Outcome::Num;
            if (FAILED(hr)) return Outcome::Value;
            if (IsMissingCell(cell.v)) {
                // The flag is only set, never cleared, and the row's other cells are still read: a
                // row with "NA" in column 1 and "abc" in column 2 still refuses the whole table.
                missing[r] = true;
                // The NaN is only a placeholder. A cell that really holds NaN looks the same in
                // the matrix but leaves its row unmarked, so `missing` must be used to tell them
                // apart.
                read.at(r, c) = std::nan("");
            } else if (CellToDouble(cell.v, read.at(r, c)) != Outcome::Ok) {
                return Outcome::Value;
            }
        }
    // `values` changes only once every cell has been read; after a failure it keeps its old
    // content, though `missing` may already hold new marks.
    values = std::move(read);
    return Outcome::Ok;
}

// Works in two passes: the compact columns are first spread over the full row count with NaN in
// the gaps, then each gap cell is overwritten with an error value, which a matrix of doubles
// cannot hold.
VARIANT ResultWithOmittedRows(const std::vector<method::Column>& compact, const method::RowSelection& selection) {
    const Matrix full = method::MatrixOf(method::Expanded(compact, selection, std::nan("")));
    VARIANT result = ResultOf(full);
    if (V_VT(&result) == VT_ERROR) return result;
    VARIANT na = ErrorVariant(GAVREL_SCODE_NA);
    for (std::int32_t r = 0; r < full.rows; ++r) {
        if (selection.kept[r]) continue;
        for (std::int32_t c = 0; c < full.cols; ++c) {
            // The result array counts from 1, so the cell at r = 2, c = 0 is written at index {3,
            // 1}.
            LONG index[2] = {r + 1, c + 1};
            if (FAILED(SafeArrayPutElement(V_ARRAY(&result), index, &na))) {
                // A partly marked array is never returned: it is released first, so the caller
                // owns only the error value.
                VariantClear(&result);
                return SheetError(Outcome::Num);
            }
        }
    }
    return result;
}

}  // namespace gavrel::automation
