/*
 * Reads delimited text into a table of strings, then turns chosen columns of it into doubles.
 * ParseCsv settles the separator and the header first, since both fix how many fields each later
 * record must have. Column names become indexes through ColumnIndex, and the numeric functions
 * take those indexes without checking them. Bad input ends in a DataError that names the source
 * and, for a bad record or cell, the line where the record starts. The last functions go the other
 * way, from doubles to cell text, and split a list of names.
 */
#include "csv_table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "missing_rows.hpp"

namespace gavrel::demo {
namespace {

// Strips spaces and tabs only; text made of nothing else has no first character to keep and gives
// an empty string.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

std::string Where(const std::string& source, int line) {
    return source + " line " + std::to_string(line);
}

// One record starting at `pos`, its fields split at `separator`; advances `pos` past its
// line end. Quoted fields may hold separators and line breaks; `line` counts the lines
// consumed.
std::vector<std::string> NextRecord(const std::string& text, std::size_t& pos, int& line,
                                    const std::string& source, char separator) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false, was_quoted = false;
    // Kept because `line` moves on with every line break inside quotes, while an unclosed quote is
    // reported where its record began.
    const int start_line = line;
    while (pos < text.size()) {
        // `pos` already points past `ch` from here on, so text[pos] below is the character after
        // it.
        const char ch = text[pos++];
        if (quoted) {
            if (ch == '"') {
                // A doubled quote inside quotes stands for one quote character: "a""b" reads as
                // a"b. A lone one closes the quoting.
                if (pos < text.size() && text[pos] == '"') {
                    field += '"';
                    ++pos;
                } else {
                    quoted = false;
                }
            } else {
                // Breaks inside quotes count too, so that the line numbers of later records still
                // match the file.
                if (ch == '\n') ++line;
                field += ch;
            }
        } else if (ch == '"' && Trim(field).empty()) {
            // A quote opens quoting only when nothing but blanks came before it in the field, and
            // clearing drops those blanks. In 5" pipe the quote is an ordinary character.
            quoted = was_quoted = true;
            field.clear();
        } else if (ch == separator) {
            // Blanks written inside quotes are kept; an unquoted field loses those at its ends.
            fields.push_back(was_quoted ? field : Trim(field));
            field.clear();
            was_quoted = false;
        } else if (ch == '\n') {
            ++line;
            break;
        } else if (ch != '\r') {
            // A carriage return outside quotes never gets here, so CRLF and LF files give the same
            // fields.
            field += ch;
        }
    }
    if (quoted) throw DataError(Where(source, start_line) + ": a quoted field is not closed");
    // The last field has no separator after it, so it is added here. Every record thus has at
    // least one field: "a,b," gives three, and an empty line gives one empty field, which IsBlank
    // looks for.
    fields.push_back(was_quoted ? field : Trim(field));
    return fields;
}

bool IsBlank(const std::vector<std::string>& fields) {
    return fields.size() == 1 && fields[0].empty();
}

// A header line read as one field that holds tabs is a tab-separated file: read again
// with tabs between fields. Commas inside a tab-separated header would have split it.
char SeparatorOf(const std::string& text, std::size_t pos) {
    const std::size_t end = text.find('\n', pos);
    const std::string header = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    return header.find('\t') != std::string::npos && header.find(',') == std::string::npos ? '\t' : ',';
}

// A header whose first field alone is empty is what R's write.csv writes with its row
// names: that column holds the rows' names, not data.
bool HasRowNameColumn(const std::vector<std::string>& names) {
    if (names.size() < 2 || !names[0].empty()) return false;
    for (std::size_t c = 1; c < names.size(); ++c) {
        // With a second unnamed column the header is not taken as having row names, and
        // CheckHeader then reports the missing name.
        if (names[c].empty()) return false;
    }
    return true;
}

// The header names every column once. A single field with semicolons is what Excel
// saves as CSV where the decimal separator is a comma: said so, since the fields and
// numbers of such a file would not read here.
void CheckHeader(const std::vector<std::string>& names, const std::string& where) {
    if (names.size() == 1 && names[0].find(';') != std::string::npos) {
        throw DataError(where + ": the fields are separated by semicolons ('" + names[0] +
                        "'); this reader needs commas between fields and a decimal point in numbers "
                        "(save the file as CSV with '.' as the decimal separator)");
    }
    for (std::size_t c = 0; c < names.size(); ++c) {
        if (names[c].empty()) {
            throw DataError(where + ": column " + std::to_string(c + 1) + " of the header has no name");
        }
        for (std::size_t k = 0; k < c; ++k) {
            if (names[k] == names[c]) {
                throw DataError(where + ": the header names two columns '" + names[c] + "' (columns " +
                                std::to_string(k + 1) + " and " + std::to_string(c + 1) + ")");
            }
        }
    }
}

// Digits, one comma, digits: a number written with a decimal comma, such as "1,5" or
// "-0,25".
bool LooksLikeDecimalComma(const std::string& text) {
    const std::size_t comma = text.find(',');
    // Exactly one comma is allowed, so "1,234,567" is not taken for a decimal number.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return false;
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    // For "-0,25" the sign takes 1 character and the comma is at 2, leaving "0" and "25" to test.
    // A leading minus puts the comma at 1 or later, so the subtraction below cannot wrap.
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    return digits(text.substr(sign, comma - sign)) && digits(text.substr(comma + 1));
}

std::string WithDecimalPoint(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    return text;
}

}  // namespace

CsvTable ParseCsv(const std::string& text, const std::string& source) {
    CsvTable table;
    table.source = source;
    std::size_t pos = 0;
    int line = 1;
    // A UTF-8 byte-order mark, as spreadsheet programs write it, is not part of a name.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    int header_line = line;
    char separator = ',';
    // Blank lines ahead of the header are passed over. The separator is chosen afresh for each
    // line tried, and the header's choice then holds for all data rows.
    while (pos < text.size() && table.names.empty()) {
        header_line = line;
        separator = SeparatorOf(text, pos);
        auto fields = NextRecord(text, pos, line, source, separator);
        if (!IsBlank(fields)) table.names = std::move(fields);
    }
    if (table.names.empty()) throw DataError(source + " is empty: a header row of column names is needed");
    if (separator == '\t') table.notes.push_back("read as tab-separated (its header has tabs between the names)");
    const bool row_names = HasRowNameColumn(table.names);
    if (row_names) {
        // Must come before CheckHeader, which rejects an empty name.
        table.names.erase(table.names.begin());
        table.notes.push_back("its first column has no name in the header, as R's write.csv writes row names: "
                              "taken as the rows' names and skipped");
    }
    CheckHeader(table.names, Where(source, header_line));
    // Data rows still carry the row name that was erased from the header: a header of "",x,y
    // leaves 2 names but needs 3 fields per row.
    const std::size_t fields_per_row = table.names.size() + (row_names ? 1 : 0);
    while (pos < text.size()) {
        const int record_line = line;
        auto fields = NextRecord(text, pos, line, source, separator);
        if (IsBlank(fields)) continue;
        if (fields.size() != fields_per_row) {
            std::string hint;
            // Under a header x,y the row 1,5,2 has 3 fields against 2, the usual sign of a decimal
            // comma.
            if (separator == ',' && fields.size() > fields_per_row) {
                hint = " (a decimal comma, as in '1,5', splits a number in two: this reader needs a decimal point)";
            }
            throw DataError(Where(source, record_line) + " has " + std::to_string(fields.size()) +
                            " fields, the header has " + std::to_string(fields_per_row) + hint);
        }
        // Done after the count check, so every stored row has exactly one field per name. Later
        // code relies on this when it indexes a row by column.
        if (row_names) fields.erase(fields.begin());
        table.rows.push_back(std::move(fields));
        // Runs parallel to `rows`: blank lines and quoted breaks mean that a row's index alone
        // does not give its line.
        table.line_of_row.push_back(record_line);
    }
    return table;
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    // A path built from char8_t text is decoded as UTF-8; from plain char, Windows would use the
    // native code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

CsvTable ReadCsvFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) throw DataError("cannot open the data file '" + path + "' (does it exist?)");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseCsv(text.str(), path);
}

int ColumnIndex(const CsvTable& table, const std::string& name) {
    for (std::size_t c = 0; c < table.names.size(); ++c) {
        // The match is exact, case included. CheckHeader has refused repeated names, so the first
        // match is the only one.
        if (table.names[c] == name) return static_cast<int>(c);
    }
    std::string known;
    for (const auto& n : table.names) known += (known.empty() ? "" : ", ") + n;
    throw DataError(table.source + " has no column named '" + name + "'; its columns are: " + known);
}

std::vector<std::vector<double>> NumericColumns(const CsvTable& table, const std::vector<int>& columns,
                                                std::vector<bool>* missing) {
    // Laid out by column: values[k][r] is row r of the column columns[k], in the order the caller
    // asked for.
    std::vector<std::vector<double>> values(columns.size(), std::vector<double>(table.rows.size()));
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const std::string& field = table.rows[r][columns[k]];
            const bool missing_field = method::IsMissingText(field.data(), field.size());
            // With `missing` given, the row is flagged and the cell becomes NaN. Flags are only
            // ever set, so the caller must pass one per row, initially false. The row's other
            // columns are still read, and a bad number there still throws.
            if (missing_field && missing != nullptr) {
                (*missing)[r] = true;
                values[k][r] = std::nan("");
                continue;
            }
            if (missing_field) {
                throw DataError(Where(table.source, table.line_of_row[r]) + ", column '" + table.names[columns[k]] +
                                "': '" + field +
                                "' is a missing value (give --missing omit to leave out the rows that have one)");
            }
            std::string text = Trim(field);
            // std::from_chars accepts a leading minus but no plus, so "+3" is read as "3".
            if (!text.empty() && text[0] == '+') text.erase(0, 1);
            double v = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
            // The whole text must be used up, which refuses "12abc". The finiteness test is needed
            // because from_chars also reads "inf" and "nan"; a value out of range, such as 1e999,
            // comes back as an error.
            if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
                throw DataError(Where(table.source, table.line_of_row[r]) + ", column '" +
                                table.names[columns[k]] + "': '" + field + "' is not a finite number " +
                                (LooksLikeDecimalComma(text) ? "(it looks like a decimal comma: this reader needs a "
                                                               "decimal point, as in '" + WithDecimalPoint(text) + "')"
                                                             : "(every cell of the chosen columns must be one)"));
            }
            values[k][r] = v;
        }
    }
    return values;
}

// Counts the rows up to the last one with text in any chosen column. Blank rows further up stay
// counted, and cells outside the chosen columns have no say.
std::size_t RowsBeforeTrailingBlanks(const CsvTable& table, const std::vector<int>& columns) {
    std::size_t rows = table.rows.size();
    auto blank = [&](std::size_t r) {
        for (int c : columns) {
            if (!Trim(table.rows[r][c]).empty()) return false;
        }
        return true;
    };
    while (rows > 0 && blank(rows - 1)) --rows;
    return rows;
}

bool IsSheetNumber(double v) { return std::isfinite(v); }

std::string CellText(double v) {
    if (!IsSheetNumber(v)) return "";
    char text[32];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double, at most 24 characters. It adds no terminator, hence the end pointer.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

int NumErrorCells(const std::vector<double>& column) {
    int count = 0;
    // Counts exactly the values that CellText turns into an empty cell.
    for (double v : column) count += IsSheetNumber(v) ? 0 : 1;
    return count;
}

std::vector<std::string> SplitNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        // Empty names are kept: "x, y" gives "x" and "y", "x," gives "x" and an empty name, and an
        // empty list gives one empty name. The result is therefore never an empty vector.
        names.push_back(Trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

}  // namespace gavrel::demo
