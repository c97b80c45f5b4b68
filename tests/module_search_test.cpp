// Where the demo and the VBA module look for Gavrel.dll from a workbook's path, and
// how result cells and users' over-long ranges are treated: plain string tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "csv_table.hpp"
#include "module_search.hpp"

namespace gavrel::demo {
namespace {

struct SyncedRow {
    int line;
    std::string address;
    SearchEnvironment env;  // OneDrive, OneDriveCommercial, OneDriveConsumer, LOCALAPPDATA
    std::string folder;     // empty: maps to nothing
};

TEST(ModuleSearch, OneDriveAddressesMapToSyncedFolders) {
    const SearchEnvironment personal{"C:\\Users\\ana\\OneDrive", "", "C:\\Users\\ana\\OneDrive", ""};
    const SearchEnvironment only_one_drive{"D:\\OD", "", "", ""};
    const SearchEnvironment work{"C:\\Users\\ana\\OneDrive - Contoso", "C:\\Users\\ana\\OneDrive - Contoso", "", ""};
    const SearchEnvironment both{"C:\\W", "C:\\W", "C:\\P", ""};
    const SyncedRow rows[] = {
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/Documents/Models", personal,
         "C:\\Users\\ana\\OneDrive\\Documents\\Models"},
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/Messung%20%C3%BC/2026", personal,
         "C:\\Users\\ana\\OneDrive\\Messung \xC3\xBC\\2026"},
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f", personal, "C:\\Users\\ana\\OneDrive"},
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/", personal, "C:\\Users\\ana\\OneDrive"},
        {__LINE__, "HTTPS://D.Docs.Live.Net/9a1b2c3d4e5f/Sheets", personal, "C:\\Users\\ana\\OneDrive\\Sheets"},
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/Sheets", only_one_drive, "D:\\OD\\Sheets"},
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/Sheets", both, "C:\\P\\Sheets"},
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/Sheets", work, ""},  // OneDrive is the work one
        {__LINE__, "https://d.docs.live.net/9a1b2c3d4e5f/Sheets", {}, ""},
        {__LINE__, "https://contoso-my.sharepoint.com/personal/ana_contoso_com/Documents/Q3%20models", work,
         "C:\\Users\\ana\\OneDrive - Contoso\\Q3 models"},
        {__LINE__, "https://contoso-my.sharepoint.com/personal/ana_contoso_com/Documents", work,
         "C:\\Users\\ana\\OneDrive - Contoso"},
        {__LINE__, "https://contoso-my.sharepoint.com/personal/ana_contoso_com/Documents/a%2Fb%zz", work,
         "C:\\Users\\ana\\OneDrive - Contoso\\a\\b%zz"},
        // An escape at the very end of the address.
        {__LINE__, "https://contoso-my.sharepoint.com/personal/ana_contoso_com/Documents/Q3%20models%21", work,
         "C:\\Users\\ana\\OneDrive - Contoso\\Q3 models!"},
        {__LINE__, "Https://Contoso-My.SharePoint.com/personal/ana_contoso_com/Documents/Q3", work,
         "C:\\Users\\ana\\OneDrive - Contoso\\Q3"},
        {__LINE__, "https://contoso-my.sharepoint.com/personal/ana_contoso_com/Documents/x", personal, ""},
        {__LINE__, "https://contoso-my.sharepoint.com/personal/ana_contoso_com/DocumentsOld/x", work, ""},
        {__LINE__, "https://contoso.sharepoint.com/sites/Finance/Shared%20Documents/x", work, ""},  // team site
        {__LINE__, "http://d.docs.live.net/9a1b2c3d4e5f/Sheets", personal, ""},
    };
    for (const SyncedRow& row : rows) {
        EXPECT_EQ(LocalSyncedFolder(row.address, row.env), row.folder) << "line " << row.line;
    }
}

struct CandidatesRow {
    int line;
    std::string workbook_path;
    WorkbookPathKind kind;
    std::vector<std::string> candidates;
};

// Bitness folder first, then the folder itself, then the per-user install folder.
TEST(ModuleSearch, CandidatesInOrder) {
    const SearchEnvironment env{"C:\\OD", "", "", "C:\\Users\\ana\\AppData\\Local"};
    const std::string per_user = "C:\\Users\\ana\\AppData\\Local\\Gavrel\\x64\\Gavrel.dll";
    const CandidatesRow rows[] = {
        {__LINE__, "C:\\Books", WorkbookPathKind::Folder,
         {"C:\\Books\\x64\\Gavrel.dll", "C:\\Books\\Gavrel.dll", per_user}},
        {__LINE__, "\\\\server\\share\\Books\\", WorkbookPathKind::Folder,
         {"\\\\server\\share\\Books\\x64\\Gavrel.dll", "\\\\server\\share\\Books\\Gavrel.dll", per_user}},
        {__LINE__, "https://d.docs.live.net/abc/Books", WorkbookPathKind::Synced,
         {"C:\\OD\\Books\\x64\\Gavrel.dll", "C:\\OD\\Books\\Gavrel.dll", per_user}},
        {__LINE__, "https://contoso.sharepoint.com/sites/F/Shared%20Documents", WorkbookPathKind::WebUnmapped,
         {per_user}},
        {__LINE__, "HTTPS://d.docs.live.net/abc/Books", WorkbookPathKind::Synced,
         {"C:\\OD\\Books\\x64\\Gavrel.dll", "C:\\OD\\Books\\Gavrel.dll", per_user}},
        {__LINE__, "Http://example.com/Books", WorkbookPathKind::WebUnmapped, {per_user}},
        {__LINE__, "", WorkbookPathKind::Unsaved, {per_user}},
    };
    for (const CandidatesRow& row : rows) {
        const WorkbookFolder workbook = FolderOfWorkbook(row.workbook_path, env);
        EXPECT_EQ(workbook.kind, row.kind) << "line " << row.line;
        EXPECT_EQ(ModuleCandidates(workbook, env, "x64"), row.candidates) << "line " << row.line;
        EXPECT_EQ(WorkbookPathNote(workbook).empty(), row.kind == WorkbookPathKind::Folder) << "line " << row.line;
    }
    EXPECT_TRUE(ModuleCandidates(FolderOfWorkbook("", {}), {}, "x86").empty());
}

TEST(ResultCells, NotFiniteIsAnEmptyFieldAndNumbersRoundTrip) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(CellText(std::nan("")), "");
    EXPECT_EQ(CellText(-std::nan("")), "");
    EXPECT_EQ(CellText(inf), "");
    EXPECT_EQ(CellText(-inf), "");
    EXPECT_EQ(CellText(2.4), "2.4");  // not 2.3999999999999999
    EXPECT_EQ(CellText(-0.0), "-0");
    EXPECT_EQ(CellText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(CellText(5e-324), "5e-324");
    EXPECT_EQ(NumErrorCells({1, std::nan(""), inf, -2, -inf}), 3);
}

TEST(TrailingBlanks, DroppedOnlyWhenBlankInEveryChosenColumn) {
    const CsvTable table =
        ParseCsv("a,b,c\n1,2,3\n,5,\n4,,6\n , ,7\n,,\n , , \n", "t.csv");
    EXPECT_EQ(RowsBeforeTrailingBlanks(table, {0, 1}), 3u);     // the last three are blank in a and b
    EXPECT_EQ(RowsBeforeTrailingBlanks(table, {0, 1, 2}), 4u);  // c holds 7 in the fourth
    EXPECT_EQ(RowsBeforeTrailingBlanks(table, {2}), 4u);
    EXPECT_EQ(RowsBeforeTrailingBlanks(table, {1}), 2u);  // blanks inside the data stay
    EXPECT_EQ(RowsBeforeTrailingBlanks(ParseCsv("a\n\n", "t.csv"), {0}), 0u);
}

}  // namespace
}  // namespace gavrel::demo
