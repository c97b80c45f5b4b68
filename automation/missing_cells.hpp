// The module's side of rows with missing values (option "missing" "omit"): which cells
// of a table argument are missing, tables read with their missing rows marked instead
// of refused, and results that hold #N/A at the rows left out. The rows themselves are
// selected, compacted and expanded by the method library (missing_rows.hpp).
#ifndef GAVREL_AUTOMATION_MISSING_CELLS_HPP
#define GAVREL_AUTOMATION_MISSING_CELLS_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <vector>

#include "columns.hpp"
#include "marshalling.hpp"
#include "missing_rows.hpp"

namespace gavrel::automation {

// Whether a cell is a missing value: Empty (a blank cell), an error value (VT_ERROR of
// any scode, #N/A among them), or text that method::IsMissingText takes (empty, blanks,
// "NA", "#N/A"); each also by reference. A number, NaN and infinities included, is not;
// nor are Null, booleans and other text.
bool IsMissingCell(const VARIANT& cell);

// Reads rows x cols cells as ReadTable does, except that a missing cell sets its row's
// entry of `missing` (which has at least `rows` entries) and is NaN in `values`; entries
// already set stay set, so that the tables of one call mark one list. Outcome::Value for
// any other cell that is not a number; a table of doubles has no missing cell. Throws
// std::bad_alloc when the matrix cannot be allocated.
Outcome ReadTableMarkingMissing(const Table& table, std::int32_t rows, std::int32_t cols, Matrix& values,
                                std::vector<bool>& missing);

// The result array of `compact` (columns of one value per row that `selection` uses),
// one row per input row: the values at the rows used, #N/A in every cell of the rows
// left out. #NUM! when it cannot be made.
VARIANT ResultWithOmittedRows(const std::vector<method::Column>& compact, const method::RowSelection& selection);

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_MISSING_CELLS_HPP
