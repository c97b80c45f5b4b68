// Selecting, compacting and expanding rows; see missing_rows.hpp.
#include "missing_rows.hpp"

#include "errors.hpp"

namespace gavrel::method {

RowSelection AllRows(std::int32_t rows) { return RowsWithout(std::vector<bool>(static_cast<std::size_t>(rows))); }

RowSelection RowsWithout(const std::vector<bool>& missing) {
    RowSelection selection;
    selection.rows = static_cast<std::int32_t>(missing.size());
    selection.kept.resize(missing.size());
    for (std::int32_t r = 0; r < selection.rows; ++r) {
        if (missing[r]) continue;
        selection.used.push_back(r);
        selection.kept[r] = true;
    }
    return selection;
}

Column Compacted(const Column& full, const RowSelection& selection) {
    if (full.size() != static_cast<std::size_t>(selection.rows))
        throw InputError("a column has another number of rows than the selection");
    Column compact;
    compact.reserve(selection.used.size());
    for (std::int32_t r : selection.used) compact.push_back(full[r]);
    return compact;
}

std::vector<Column> Compacted(const std::vector<Column>& full, const RowSelection& selection) {
    std::vector<Column> compact;
    compact.reserve(full.size());
    for (const Column& column : full) compact.push_back(Compacted(column, selection));
    return compact;
}

Column Expanded(const Column& compact, const RowSelection& selection, double marker) {
    if (compact.size() != selection.used.size())
        throw InputError("a result has another number of rows than the rows used");
    Column full(static_cast<std::size_t>(selection.rows), marker);
    for (std::size_t k = 0; k < compact.size(); ++k) full[selection.used[k]] = compact[k];
    return full;
}

std::vector<Column> Expanded(const std::vector<Column>& compact, const RowSelection& selection, double marker) {
    std::vector<Column> full;
    full.reserve(compact.size());
    for (const Column& column : compact) full.push_back(Expanded(column, selection, marker));
    return full;
}

}  // namespace gavrel::method
