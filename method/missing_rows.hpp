// Rows with missing values: which cells count as missing, the rows a call uses, the
// tables compacted to those rows, and results expanded back to every input row with a
// marker at the rows left out, so that results stay aligned with the input rows. Every
// front end (the methods module, the demo) selects rows through these functions.
//
// Missing is only what the data says is absent: a blank cell or an empty field, the
// texts "NA" and "#N/A" (exactly so, in upper case, blanks around them allowed), and an
// error cell (the module's side decides that one). A number is never missing, NaN and
// the infinities included: those keep their meaning as the core's special values.
#ifndef GAVREL_METHOD_MISSING_ROWS_HPP
#define GAVREL_METHOD_MISSING_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "columns.hpp"

namespace gavrel::method {

// What a call does with a row that has a missing value in a column it uses: refuses the
// call (the default) or leaves the row out of training and scoring.
enum class MissingValues { Error, Omit };

// Whether text[0..length) stands for a missing value: empty or only blanks (spaces,
// tabs), or "NA" or "#N/A" with blanks around it. Case counts: "na" and "n/a" are text.
// For any character type whose values for ASCII are ASCII (char, wchar_t, char16_t).
template <class Char>
bool IsMissingText(const Char* text, std::size_t length) {
    const auto blank = [](Char ch) { return ch == Char(' ') || ch == Char('\t'); };
    while (length > 0 && blank(text[0])) ++text, --length;
    while (length > 0 && blank(text[length - 1])) --length;
    const auto is = [&](const char* word, std::size_t size) {
        if (length != size) return false;
        for (std::size_t i = 0; i < size; ++i)
            if (text[i] != Char(word[i])) return false;
        return true;
    };
    return length == 0 || is("NA", 2) || is("#N/A", 4);
}

// The rows of a table that a call uses, out of `rows` in all.
struct RowSelection {
    std::int32_t rows = 0;
    std::vector<std::int32_t> used;  // the indices of the rows used, increasing
    std::vector<bool> kept;          // per row: whether it is used

    std::int32_t used_count() const { return static_cast<std::int32_t>(used.size()); }
    std::int32_t omitted_count() const { return rows - used_count(); }
};

// Every one of `rows` rows.
RowSelection AllRows(std::int32_t rows);

// The rows whose entry in `missing` is false (missing.size() rows in all).
RowSelection RowsWithout(const std::vector<bool>& missing);

// The values of `full` (selection.rows of them) at the rows used, in order.
Column Compacted(const Column& full, const RowSelection& selection);
std::vector<Column> Compacted(const std::vector<Column>& full, const RowSelection& selection);

// `compact` (one value per row used) spread over every row: its values at the rows used,
// `marker` at the others. Throws InputError when the lengths do not match.
Column Expanded(const Column& compact, const RowSelection& selection, double marker);
std::vector<Column> Expanded(const std::vector<Column>& compact, const RowSelection& selection, double marker);

}  // namespace gavrel::method

#endif  // GAVREL_METHOD_MISSING_ROWS_HPP
