// Reading a numeric CSV table for the demo: a header row of column names (quoted or
// not), then one row of numbers per observation. Plain C++, so it is tested natively.
#ifndef GAVREL_DEMO_CSV_TABLE_HPP
#define GAVREL_DEMO_CSV_TABLE_HPP

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace gavrel::demo {

// Every failure to read or select data, with a message meant for the user as it stands.
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CsvTable {
    std::string source;              // the file name, for messages
    std::vector<std::string> names;  // header fields, quotes removed
    std::vector<std::vector<std::string>> rows;  // data fields; each row has names.size() fields
    std::vector<int> line_of_row;    // 1-based line number of each data row, for messages
    std::vector<std::string> notes;  // how the file was read, where not as plain CSV, for the user
};

// Splits CSV text into header and rows: fields separated by commas, optionally quoted
// with '"' (a doubled quote inside stands for one), lines ending in LF or CRLF; blank
// lines are skipped. A header with tabs and no commas makes the file tab-separated; a
// header whose first field alone is empty (R's write.csv with row names) has that
// column skipped; each is said in `notes`. Throws DataError for an empty file, a header
// that is separated by semicolons or leaves a column unnamed or names one twice, an
// unterminated quote or a row with the wrong number of fields (with a hint at decimal
// commas when it has too many).
CsvTable ParseCsv(const std::string& text, const std::string& source);

// A path given as UTF-8 text, as the demo keeps every path: on Windows it is opened by
// its UTF-16 form, so names such as "Messung \xC3\xBC" work whatever the code page.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

// Reads and parses a file (a UTF-8 path); throws DataError naming the file when it
// cannot be opened.
CsvTable ReadCsvFile(const std::string& path);

// Index of the column called `name`; throws DataError listing the columns otherwise.
int ColumnIndex(const CsvTable& table, const std::string& name);

// The named columns as numbers, one inner vector per column. A field that is not a
// decimal number (after trimming blanks) throws DataError with its line and column,
// saying so when it looks like a number with a decimal comma ("1,5"); for a missing
// field (empty, "NA" or "#N/A": method::IsMissingText) the message names
// --missing omit. With `missing` (one entry per row), a missing field instead sets its
// row's entry and is NaN in the columns; entries already set stay set.
std::vector<std::vector<double>> NumericColumns(const CsvTable& table, const std::vector<int>& columns,
                                                std::vector<bool>* missing = nullptr);

// The number of rows left when the trailing rows that are blank (empty or spaces) in
// every one of `columns` are dropped: what a range reaching past its data holds.
std::size_t RowsBeforeTrailingBlanks(const CsvTable& table, const std::vector<int>& columns);

// Whether a cell can show the value as a number: a finite double. Any other value
// shows as #NUM!, never as a number.
bool IsSheetNumber(double v);

// The text of a value in a result file: the shortest decimal that reads back to the
// same double, or an empty field for a value that is not finite (where the sheet shows
// #NUM!), which pandas, R and Excel all read as a missing number.
std::string CellText(double v);

// The cells of `column` that are not finite: #NUM! in the sheet, empty in a result file.
int NumErrorCells(const std::vector<double>& column);

// "a,b,c" -> {"a", "b", "c"}; blanks around names are trimmed.
std::vector<std::string> SplitNames(const std::string& list);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_CSV_TABLE_HPP
