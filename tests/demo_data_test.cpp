// The demo's CSV reading: what users' files give and the messages they see for bad ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "csv_table.hpp"

namespace gavrel::demo {
namespace {

struct ParseRow {
    int line;
    std::string text;
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
};

TEST(ParseCsv, Table) {
    const ParseRow rows[] = {
        {__LINE__, "\"times\",\"accel\"\n2.4,0\n2.6,-1.3\n", {"times", "accel"}, {{"2.4", "0"}, {"2.6", "-1.3"}}},
        {__LINE__, "a,b\r\n1,2\r\n", {"a", "b"}, {{"1", "2"}}},
        {__LINE__, "a,b\n1,2", {"a", "b"}, {{"1", "2"}}},
        {__LINE__, "\xEF\xBB\xBF" "a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}},
        {__LINE__, "\n a , b \n\n 1 , 2 \n\n", {"a", "b"}, {{"1", "2"}}},
        {__LINE__, "\"x, in mm\",\"say \"\"y\"\"\"\n1,2\n", {"x, in mm", "say \"y\""}, {{"1", "2"}}},
        {__LINE__, "\"two\nlines\",b\n1,2\n", {"two\nlines", "b"}, {{"1", "2"}}},
        {__LINE__, "a,b\n", {"a", "b"}, {}},
        {__LINE__, "a,b\n,\n", {"a", "b"}, {{"", ""}}},
        // A last record of one byte with no final newline.
        {__LINE__, "y\n10\n7", {"y"}, {{"10"}, {"7"}}},
        {__LINE__, "a,b\n1,2\n,", {"a", "b"}, {{"1", "2"}, {"", ""}}},
        // Tab-separated, and R's write.csv with its row names.
        {__LINE__, "a\tb\n1\t2\n\"x\ty\"\t3\n", {"a", "b"}, {{"1", "2"}, {"x\ty", "3"}}},
        {__LINE__, "\"\",\"a\",\"b\"\n\"1\",5,6\n\"2\",7,8\n", {"a", "b"}, {{"5", "6"}, {"7", "8"}}},
    };
    for (const auto& row : rows) {
        const CsvTable t = ParseCsv(row.text, "t.csv");
        EXPECT_EQ(t.names, row.names) << "row at line " << row.line;
        EXPECT_EQ(t.rows, row.rows) << "row at line " << row.line;
    }
}

// Each bad input names the file, where the fault is and what it is.
struct ErrorRow {
    int line;
    std::string text;
    std::string response, predictor;
    std::string message;  // a part of the message
};

TEST(ParseCsv, MessagesForBadData) {
    const ErrorRow rows[] = {
        {__LINE__, "", "b", "a", "t.csv is empty"},
        {__LINE__, "\n\n", "b", "a", "t.csv is empty"},
        {__LINE__, "a,b\n1,2\n3\n", "b", "a", "t.csv line 3 has 1 fields, the header has 2"},
        {__LINE__, "a,b\n1,\"2\n", "b", "a", "t.csv line 2: a quoted field is not closed"},
        {__LINE__, "a,b\n1,2\n", "c", "a", "t.csv has no column named 'c'; its columns are: a, b"},
        {__LINE__, "a,b\n1,2\n", "b", "A", "no column named 'A'"},
        {__LINE__, "a,b\n1,2\n3,NA\n", "b", "a",
         "t.csv line 3, column 'b': 'NA' is a missing value (give --missing omit to leave out the rows that have one)"},
        {__LINE__, "a,b\n1,2\n\n,4\n", "b", "a", "t.csv line 4, column 'a': '' is a missing value (give --missing omit"},
        {__LINE__, "a,b\n1,2\n3,na\n", "b", "a", "t.csv line 3, column 'b': 'na' is not a finite number"},
        {__LINE__, "a,b\n1,2\n3,NaN\n", "b", "a", "t.csv line 3, column 'b': 'NaN' is not a finite number"},
        {__LINE__, "a,b\n1,2\n3,4x\n", "b", "a", "line 3, column 'b': '4x'"},
        {__LINE__, "a,b\n1,2\n3,inf\n", "b", "a", "line 3, column 'b': 'inf'"},
        {__LINE__, "a,b\n1,2\n3,1e999\n", "b", "a", "line 3, column 'b': '1e999'"},
        {__LINE__, "a;b\n1,5;2\n", "b", "a", "t.csv line 1: the fields are separated by semicolons ('a;b')"},
        {__LINE__, "\n\"a;b\"\n1\n", "b", "a", "t.csv line 2: the fields are separated by semicolons"},
        {__LINE__, "a,,c\n1,2,3\n", "c", "a", "t.csv line 1: column 2 of the header has no name"},
        {__LINE__, "a,\"\"\n1,2\n", "a", "a", "column 2 of the header has no name"},
        {__LINE__, "x,y,x\n1,2,3\n", "y", "x", "t.csv line 1: the header names two columns 'x' (columns 1 and 3)"},
        {__LINE__, "a,b\n1,\"2,5\"\n", "b", "a", "'2,5' is not a finite number (it looks like a decimal comma: this "
                                                 "reader needs a decimal point, as in '2.5')"},
        {__LINE__, "a\tb\n1\t-0,25\n", "b", "a", "decimal point, as in '-0.25'"},
        {__LINE__, "a,b\n1,2,5\n", "b", "a", "t.csv line 2 has 3 fields, the header has 2 (a decimal comma"},
        {__LINE__, "a\tb\n1\t1,2,3\n", "b", "a", "'1,2,3' is not a finite number (every cell"},
    };
    for (const auto& row : rows) {
        try {
            const CsvTable t = ParseCsv(row.text, "t.csv");
            NumericColumns(t, {ColumnIndex(t, row.predictor), ColumnIndex(t, row.response)});
            ADD_FAILURE() << "row at line " << row.line << ": no error";
        } catch (const DataError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << "row at line " << row.line << ": " << e.what();
        }
    }
}

// How a file was read, where not as plain CSV, is said; a plain file has no note.
TEST(ParseCsv, NotesSayHowTheFileWasRead) {
    EXPECT_TRUE(ParseCsv("a,b\n1,2\n", "t.csv").notes.empty());
    const CsvTable tabs = ParseCsv("a\tb\n1\t2\n", "t.csv");
    ASSERT_EQ(tabs.notes.size(), 1u);
    EXPECT_NE(tabs.notes[0].find("tab-separated"), std::string::npos);
    const CsvTable r = ParseCsv(",a,b\n1,5,6\n", "t.csv");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("R's write.csv writes row names"), std::string::npos);
}

TEST(ReadCsvFile, MissingFileIsNamed) {
    try {
        ReadCsvFile("no/such/file.csv");
        ADD_FAILURE() << "no error";
    } catch (const DataError& e) {
        EXPECT_STREQ(e.what(), "cannot open the data file 'no/such/file.csv' (does it exist?)");
    }
}

TEST(NumericColumns, ReadsNumbersExactly) {
    const CsvTable t = ParseCsv("x,y\n 0.1 ,+2.5e-3\n-1e-310,1.7976931348623157e308\n", "t.csv");
    const auto columns = NumericColumns(t, {1, 0});
    EXPECT_EQ(columns[0], (std::vector<double>{2.5e-3, 1.7976931348623157e308}));
    EXPECT_EQ(columns[1], (std::vector<double>{0.1, -1e-310}));
}

// With a list of marks, a missing field marks its row (NaN in its place); any other field
// that is not a number still ends the reading, NaN text among them.
TEST(NumericColumns, MarksRowsWithMissingFieldsWhenAsked) {
    const CsvTable t = ParseCsv("x,y,z\n1,2,NA\n,3,4\n5, NA ,6\n7,#N/A,8\n9,10,\n", "t.csv");
    std::vector<bool> missing(t.rows.size());
    const auto columns = NumericColumns(t, {0, 1}, &missing);
    EXPECT_EQ(missing, (std::vector<bool>{false, true, true, true, false}));
    EXPECT_EQ(columns[0][0], 1);
    EXPECT_EQ(columns[1][4], 10);
    EXPECT_TRUE(std::isnan(columns[0][1]) && std::isnan(columns[1][2]) && std::isnan(columns[1][3]));
    NumericColumns(t, {2}, &missing);  // marks accumulate over the columns of one call
    EXPECT_EQ(missing, (std::vector<bool>{true, true, true, true, true}));
    const CsvTable bad = ParseCsv("x\n1\nNaN\n", "t.csv");
    std::vector<bool> marks(bad.rows.size());
    EXPECT_THROW(NumericColumns(bad, {0}, &marks), DataError);
}

TEST(SplitNames, TrimsEachName) {
    EXPECT_EQ(SplitNames("lat, long ,depth"), (std::vector<std::string>{"lat", "long", "depth"}));
    EXPECT_EQ(SplitNames("x"), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace gavrel::demo
