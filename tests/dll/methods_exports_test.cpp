// GavrelMethods.dll's outward face: its export table and imports, the version export,
// and a table of boundary cases (argument forms, shapes, options) with the result's
// shape or sheet error each must give, every argument left as it was.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "methods_export_table.hpp"
#include "module_image.hpp"
#include "boundary.hpp"
#include "methods_host.hpp"
#include "variant_snapshot.hpp"

namespace gavrel::fixture {
namespace {

HMODULE Handle() { return MethodsDll().handle; }

// The highest ordinal of the table: the export directory's functions run from 1 to it.
WORD HighestOrdinal() {
    WORD highest = 0;
    for (const ExportFacts& row : MethodsExportTable) highest = std::max<WORD>(highest, row.ordinal);
    return highest;
}

// ---- The export table -------------------------------------------------------------

TEST(MethodsExportTable, EachNameAndItsOrdinalGiveTheSameEntry) {
    for (const ExportFacts& row : MethodsExportTable) {
        const FARPROC named = GetProcAddress(Handle(), row.name);
        EXPECT_NE(named, nullptr) << row.name;
        EXPECT_EQ(named, GetProcAddress(Handle(), MAKEINTRESOURCEA(row.ordinal))) << row.name << " @" << row.ordinal;
    }
    EXPECT_EQ(GetProcAddress(Handle(), MAKEINTRESOURCEA(0)), nullptr);
    EXPECT_EQ(GetProcAddress(Handle(), MAKEINTRESOURCEA(HighestOrdinal() + 1)), nullptr);
}

TEST(MethodsExportTable, DecoratedNamesAreNotExported) {
    std::vector<std::string> decorated = {"DllMain", "DllMain@12", "Gavrel", "CheckAndRetVariant"};
    for (const ExportFacts& row : MethodsExportTable) {
        const std::string stdcall = std::string(row.name) + "@" + std::to_string(row.frame_bytes);
        decorated.push_back(stdcall);
        decorated.push_back("_" + stdcall);
    }
    for (const std::string& name : decorated) EXPECT_EQ(GetProcAddress(Handle(), name.c_str()), nullptr) << name;
}

// The export directory: the module's name, ordinal base 1, exactly the table's names.
TEST(MethodsExportTable, DirectoryHoldsExactlyTheTablesNames) {
    const IMAGE_EXPORT_DIRECTORY* dir = ExportDirectory(Handle());
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(ImageText(Handle(), dir->Name), MethodsModuleName);
    EXPECT_EQ(dir->Base, 1u);
    ASSERT_EQ(dir->NumberOfFunctions, HighestOrdinal());
    ASSERT_EQ(dir->NumberOfNames, std::size(MethodsExportTable));
    for (const ExportedName& exported : ExportedNames(Handle())) {
        bool listed = false;
        for (const ExportFacts& row : MethodsExportTable)
            listed = listed || (exported.name == row.name && exported.ordinal == row.ordinal);
        EXPECT_TRUE(listed) << exported.name << " @" << exported.ordinal;
    }
}

// The same imports as Gavrel.dll: the runtimes are linked in.
TEST(MethodsExportTable, ImportsOnlySystemModules) {
    for (const std::string& name : ImportedModules(Handle()))
        EXPECT_TRUE(name == "kernel32.dll" || name == "msvcrt.dll" || name == "oleaut32.dll") << name;
}

// ---- The version ----------------------------------------------------------------------

TEST(MethodsVersion, TextAndFramesRevision) {
    VARIANT result;
    ASSERT_TRUE(CallExport(MethodsDll().version, result));
    const OwnedVariant owned(result);
    ASSERT_EQ(V_VT(&result), VT_ARRAY | VT_VARIANT);
    SAFEARRAY* array = V_ARRAY(&result);
    ASSERT_EQ(SafeArrayGetDim(array), 2u);
    LONG lower = 0, upper = 0;
    for (UINT dim : {1u, 2u}) {
        SafeArrayGetLBound(array, dim, &lower);
        SafeArrayGetUBound(array, dim, &upper);
        EXPECT_EQ(lower, 1);
        EXPECT_EQ(upper, dim == 1 ? 1 : 2);
    }
    VARIANT text, frames;
    VariantInit(&text);
    VariantInit(&frames);
    LONG first[2] = {1, 1}, second[2] = {1, 2};
    ASSERT_EQ(SafeArrayGetElement(array, first, &text), S_OK);
    ASSERT_EQ(SafeArrayGetElement(array, second, &frames), S_OK);
    const OwnedVariant owned_text(text), owned_frames(frames);
    ASSERT_EQ(V_VT(&text), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&text)), L"" GAVREL_VERSION);
    ASSERT_EQ(V_VT(&frames), VT_I4);
    EXPECT_EQ(V_I4(&frames), GAVREL_METHODS_FRAMES);
    // Without a result pointer: nothing written, nothing returned.
    EXPECT_EQ(MethodsDll().version(nullptr), nullptr);
}

// ---- Boundary cases ---------------------------------------------------------------------

// The arguments the cases name: tables of 5 rows (d = 1 and d = 3) in every form a
// host passes, bandwidths, points and options.
class Arguments {
public:
    Arguments() {
        const std::vector<double> x1 = {0.0, 0.7, 1.5, 2.1, 3.0}, y = {1.0, 2.5, 1.8, 3.2, 2.9};
        const std::vector<double> x3 = {0.0, 1.0, 5.0, 0.7, 0.2, 3.0, 1.5, 1.1, 4.0,
                                        2.1, 0.4, 1.0, 3.0, 0.9, 2.0};
        Put("y", Table(Matrix5(y, 1)));
        Put("y_r8_0", ArrayVariant(NewArray(Matrix5(y, 1), {.element = VT_R8, .row_lower = 0, .col_lower = 0})));
        Put("y_1d", OneDimensional(y));
        Put("y_row", Table(Matrix1xN(y)));
        Put("y_2col", Table(Matrix5({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2)));
        Put("y_text", Table(Matrix5(y, 1)));
        PutText(at_["y_text"].v, 3, 1, L"3");
        Put("y_1", Number(1.0));
        Put("y_2", Table(2, 1, {1.0, 2.0}));
        Put("x", Table(Matrix5(x1, 1)));
        Put("x_3", Table(Matrix5(x3, 3)));
        Put("x_4", Table(4, 1, {0.0, 1.0, 2.0, 3.0}));
        Put("x_const", Table(5, 1, {2.0, 2.0, 2.0, 2.0, 2.0}));
        Put("x_11", Table(Matrix5(std::vector<double>(55, 0.0), 11)));
        Put("x_1", Number(0.5));
        Put("x_2", Table(2, 1, {0.0, 1.0}));
        Put("h", Number(0.9));
        Put("h_3row", Table(1, 3, {0.9, 1.2, 2.0}));
        Put("h_3col", Table(3, 1, {0.9, 1.2, 2.0}));
        Put("h_2", Table(1, 2, {0.9, 1.2}));
        Put("h_zero", Number(0.0));
        Put("h_neg", Number(-1.0));
        Put("h_nan", Number(std::nan("")));
        Put("h_text", Text(L"0.9"));
        Put("h_3zero", Table(1, 3, {0.9, 0.0, 2.0}));
        Put("p", Table(2, 1, {0.5, 2.5}));
        Put("p_3", Table(2, 3, {0.5, 1.0, 2.0, 2.5, 1.0, 3.0}));
        Put("p_2col", Table(2, 2, {0.5, 1.0, 2.5, 1.0}));
        Put("none", VARIANT{});
        Put("missing", Missing());
        Put("linear", Options({{L"method", Keep(Text(L"linear"))}}));
        Put("constant_blanks", Options({{L"METHOD", Keep(Text(L"  Constant "))}}));
        Put("unknown", Options({{L"bandwith", Keep(Number(1.0))}}));
        Put("trace", Options({{L"trace", Keep(Boolean(true))}}));
        Put("grid_1", Options({{L"gridSize", Keep(Number(1.0))}}));
        Put("grid_5", Options({{L"gridSize", Keep(Number(5.0))}}));
        Put("bounds_reversed", Options({{L"lower", Keep(Number(2.0))}, {L"upper", Keep(Number(1.0))}}));
        Put("common", Options({{L"perColumn", Keep(Boolean(false))}}));
        Put("threads_3", Options({{L"threads", Keep(Number(3.0))}}));
        Put("wide", Options({{L"lower", Keep(Number(1e-200))}, {L"upper", Keep(Number(1e200))}}));
        Put("lower_huge", Options({{L"lower", Keep(Number(1e308))}}));
        Put("threads_0", Options({{L"threads", Keep(Number(0.0))}}));
        // Missing cells, and the option that leaves their rows out.
        PutMissing("y_blank", "y", {{2, 1}});
        Put("y_na", Table(Matrix5(y, 1)));
        PutText(at_["y_na"].v, 3, 1, L"NA");
        PutMissing("y_3blank", "y", {{3, 1}, {4, 1}, {5, 1}});
        PutMissing("y_4blank", "y", {{2, 1}, {3, 1}, {4, 1}, {5, 1}});
        PutMissing("y_all_blank", "y", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
        Put("x_error", Table(Matrix5(x1, 1)));
        PutCell(at_["x_error"].v, 4, 1, Keep(automation::ErrorVariant(GAVREL_SCODE_NA)));
        PutMissing("p_blank", "p", {{1, 1}});
        PutMissing("h_blank", "h_3row", {{1, 2}});
        Put("omit", Options({{L"missing", Keep(Text(L"omit"))}}));
        Put("missing_error", Options({{L"Missing", Keep(Text(L"ERROR"))}}));
        Put("missing_bad", Options({{L"missing", Keep(Text(L"drop"))}}));
        Put("missing_number", Options({{L"missing", Keep(Number(1.0))}}));
        Put("band", Options({{L"level", Keep(Number(0.9))}, {L"replicates", Keep(Number(19.0))},
                             {L"seed", Keep(Number(9007199254740992.0))}}));
        Put("level_0", Options({{L"level", Keep(Number(0.0))}}));
        Put("level_1", Options({{L"level", Keep(Number(1.0))}}));
        Put("level_text", Options({{L"level", Keep(Text(L"0.9"))}}));
        Put("replicates_0", Options({{L"replicates", Keep(Number(0.0))}}));
        Put("replicates_half", Options({{L"replicates", Keep(Number(19.5))}}));
        Put("replicates_over", Options({{L"replicates", Keep(Number(100001.0))}}));
        Put("seed_neg", Options({{L"seed", Keep(Number(-1.0))}}));
        Put("seed_over", Options({{L"seed", Keep(Number(9007199254740994.0))}}));
        Put("seed_half", Options({{L"seed", Keep(Number(2.5))}}));
    }
    const VARIANT& operator[](const std::string& name) const { return at_.at(name).v; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& [name, v] : at_) names.push_back(name);
        return names;
    }

private:
    static Matrix Matrix5(const std::vector<double>& values, std::int32_t cols) {
        Matrix m(5, cols);
        m.values = values;
        return m;
    }
    static Matrix Matrix1xN(const std::vector<double>& values) {
        Matrix m(1, static_cast<std::int32_t>(values.size()));
        m.values = values;
        return m;
    }
    static VARIANT OneDimensional(const std::vector<double>& values) {
        SAFEARRAYBOUND bound = {static_cast<ULONG>(values.size()), 1};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
        for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
            LONG index = i + 1;
            VARIANT cell = Number(values[i]);
            SafeArrayPutElement(array, &index, &cell);
        }
        return ArrayVariant(array);
    }
    // A value for Options, cleared with the other arguments.
    VARIANT Keep(VARIANT v) {
        values_.emplace_back(new OwnedVariant(v));
        return v;
    }
    void Put(const std::string& name, VARIANT v) { at_[name].v = v; }
    // A copy of the table `from` with blank cells at `cells` (1-based row, column).
    void PutMissing(const std::string& name, const std::string& from, std::initializer_list<std::pair<LONG, LONG>> cells) {
        VariantInit(&at_[name].v);
        VariantCopy(&at_[name].v, &at_.at(from).v);
        for (const auto& [row, col] : cells) PutCell(at_[name].v, row, col, VARIANT{});
    }

    std::map<std::string, OwnedVariant> at_;
    std::vector<std::unique_ptr<OwnedVariant>> values_;
};

enum class Export { Fit, LooFit, Predict, CvScore, Bandwidth, CvGrid, Slope, Band };

struct Want {
    SCODE error;  // 0: an array
    int rows, cols;  // -1: any count
};
constexpr Want Array(int rows, int cols) { return {0, rows, cols}; }
constexpr Want Value{ValueError, 0, 0};
constexpr Want Num{NumError, 0, 0};

struct BoundaryCase {
    int line;
    Export which;
    const char* y;
    const char* x;
    const char* h;  // the bandwidth; unused by the search and the grid
    const char* p;  // the points of GavrelMethodPredict, GavrelMethodSlope and GavrelMethodBand
    const char* options;
    Want want;
};

const BoundaryCase BoundaryCases[] = {
    // Table forms: VARIANT 1-based, Double 0-based, 1-D, a scalar for one row.
    {__LINE__, Export::Fit, "y", "x", "h", "", "none", Array(5, 1)},
    {__LINE__, Export::Fit, "y_r8_0", "x", "h", "", "missing", Array(5, 1)},
    {__LINE__, Export::Fit, "y_1d", "x", "h", "", "none", Array(5, 1)},
    {__LINE__, Export::Fit, "y_1", "x_1", "h", "", "none", Array(1, 1)},
    // Shapes: responses n x 1, predictors n x d, bandwidth 1 or d in a row or a column.
    {__LINE__, Export::Fit, "y_row", "x", "h", "", "none", Value},
    {__LINE__, Export::Fit, "y_2col", "x", "h", "", "none", Value},
    {__LINE__, Export::Fit, "y", "x_4", "h", "", "none", Value},
    {__LINE__, Export::Fit, "y_text", "x", "h", "", "none", Value},
    {__LINE__, Export::Fit, "y", "x_3", "h", "", "none", Array(5, 1)},
    {__LINE__, Export::Fit, "y", "x_3", "h_3row", "", "none", Array(5, 1)},
    {__LINE__, Export::Fit, "y", "x_3", "h_3col", "", "linear", Array(5, 1)},
    {__LINE__, Export::Fit, "y", "x_3", "h_2", "", "none", Value},
    {__LINE__, Export::Fit, "y", "x", "h_3row", "", "none", Value},
    {__LINE__, Export::Fit, "y", "x", "h_text", "", "none", Value},
    {__LINE__, Export::Fit, "y", "x", "h_zero", "", "none", Num},
    {__LINE__, Export::Fit, "y", "x", "h_neg", "", "none", Num},
    {__LINE__, Export::Fit, "y", "x", "h_nan", "", "none", Num},
    {__LINE__, Export::Fit, "y", "x_3", "h_3zero", "", "none", Num},
    {__LINE__, Export::Fit, "y_text", "x", "h_zero", "", "none", Value},  // #VALUE! before #NUM!
    // The method: the linear one takes at most 10 columns; the constant one any number.
    {__LINE__, Export::Fit, "y", "x_11", "h", "", "linear", Value},
    {__LINE__, Export::Fit, "y", "x_11", "h", "", "none", Array(5, 1)},
    {__LINE__, Export::Fit, "y", "x", "h", "", "constant_blanks", Array(5, 1)},
    // Options an export does not take.
    {__LINE__, Export::Fit, "y", "x", "h", "", "unknown", Value},
    {__LINE__, Export::Fit, "y", "x", "h", "", "trace", Value},
    {__LINE__, Export::CvScore, "y", "x", "h", "", "grid_5", Value},
    // Leave-one-out needs two rows.
    {__LINE__, Export::LooFit, "y", "x", "h", "", "none", Array(5, 1)},
    {__LINE__, Export::LooFit, "y", "x_3", "h_3row", "", "linear", Array(5, 1)},
    {__LINE__, Export::LooFit, "y_1", "x_1", "h", "", "none", Num},
    {__LINE__, Export::CvScore, "y", "x", "h", "", "none", Array(1, 1)},
    {__LINE__, Export::CvScore, "y", "x_3", "h_3col", "", "linear", Array(1, 1)},
    {__LINE__, Export::CvScore, "y_1", "x_1", "h", "", "linear", Num},
    // Points: d columns.
    {__LINE__, Export::Predict, "y", "x", "h", "p", "none", Array(2, 1)},
    {__LINE__, Export::Predict, "y", "x_3", "h_3row", "p_3", "linear", Array(2, 1)},
    {__LINE__, Export::Predict, "y", "x", "h", "p_2col", "none", Value},
    {__LINE__, Export::Predict, "y", "x_3", "h", "p", "none", Value},
    // The search: n >= 3, no constant column, the options it takes.
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "none", Array(1, 1)},
    {__LINE__, Export::Bandwidth, "y", "x_3", "", "", "common", Array(1, 3)},
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "linear", Array(1, 1)},
    {__LINE__, Export::Bandwidth, "y", "x_3", "", "", "trace", Array(-1, 7)},
    {__LINE__, Export::Bandwidth, "y_2", "x_2", "", "", "none", Value},
    {__LINE__, Export::Bandwidth, "y", "x_const", "", "", "none", Value},
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "grid_1", Value},
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "bounds_reversed", Value},
    {__LINE__, Export::Bandwidth, "y", "x_11", "", "", "linear", Value},
    // The grid.
    {__LINE__, Export::CvGrid, "y", "x", "", "", "none", Array(30, 2)},
    {__LINE__, Export::CvGrid, "y", "x_3", "", "", "grid_5", Array(5, 4)},
    {__LINE__, Export::CvGrid, "y_2", "x_2", "", "", "none", Value},
    {__LINE__, Export::CvGrid, "y", "x_const", "", "", "none", Value},
    {__LINE__, Export::CvGrid, "y", "x", "", "", "bounds_reversed", Value},
    // Bounds whose grid of factors no double spans (a ratio, or an end, beyond the
    // largest double): refused, not searched.
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "wide", Value},
    {__LINE__, Export::Bandwidth, "y", "x_3", "", "", "lower_huge", Value},
    {__LINE__, Export::CvGrid, "y", "x", "", "", "wide", Value},
    {__LINE__, Export::CvGrid, "y", "x", "", "", "common", Value},
    {__LINE__, Export::CvGrid, "y", "x", "", "", "trace", Value},
    // Threads: for the exports that score leave-one-out fits, a whole number from 1.
    {__LINE__, Export::LooFit, "y", "x_3", "h", "", "threads_3", Array(5, 1)},
    {__LINE__, Export::CvScore, "y", "x", "h", "", "threads_3", Array(1, 1)},
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "threads_3", Array(1, 1)},
    {__LINE__, Export::CvGrid, "y", "x", "", "", "threads_3", Array(30, 2)},
    {__LINE__, Export::LooFit, "y", "x", "h", "", "threads_0", Value},
    {__LINE__, Export::Bandwidth, "y", "x", "", "", "threads_0", Value},
    {__LINE__, Export::Fit, "y", "x", "h", "", "threads_3", Value},
    {__LINE__, Export::Predict, "y", "x", "h", "p", "threads_3", Value},
    // Missing cells: refused by default and with "error"; with "omit" their rows are left
    // out (#N/A in a result of a row per input row), and the least counts apply to the
    // rows used. Other text is no missing value, and the bandwidth has none.
    {__LINE__, Export::Fit, "y_blank", "x", "h", "", "none", Value},
    {__LINE__, Export::Fit, "y_blank", "x", "h", "", "missing_error", Value},
    {__LINE__, Export::Fit, "y_blank", "x", "h", "", "omit", Array(5, 1)},
    {__LINE__, Export::Fit, "y_na", "x", "h", "", "omit", Array(5, 1)},
    {__LINE__, Export::Fit, "y", "x_error", "h", "", "omit", Array(5, 1)},
    {__LINE__, Export::Fit, "y_text", "x", "h", "", "omit", Value},
    {__LINE__, Export::Fit, "y", "x_3", "h_blank", "", "omit", Value},
    {__LINE__, Export::Fit, "y_all_blank", "x", "h", "", "omit", Num},
    {__LINE__, Export::LooFit, "y_3blank", "x", "h", "", "omit", Array(5, 1)},
    {__LINE__, Export::LooFit, "y_4blank", "x", "h", "", "omit", Num},
    {__LINE__, Export::CvScore, "y_4blank", "x", "h", "", "omit", Num},
    {__LINE__, Export::CvScore, "y_blank", "x", "h", "", "omit", Array(1, 1)},
    {__LINE__, Export::Predict, "y", "x", "h", "p_blank", "none", Value},
    {__LINE__, Export::Predict, "y", "x", "h", "p_blank", "omit", Array(2, 1)},
    {__LINE__, Export::Predict, "y_all_blank", "x", "h", "p", "omit", Num},
    {__LINE__, Export::Bandwidth, "y_blank", "x", "", "", "omit", Array(1, 1)},
    {__LINE__, Export::Bandwidth, "y_3blank", "x", "", "", "omit", Value},
    {__LINE__, Export::CvGrid, "y_blank", "x", "", "", "omit", Array(30, 2)},
    {__LINE__, Export::CvGrid, "y_3blank", "x", "", "", "omit", Value},
    {__LINE__, Export::Fit, "y", "x", "h", "", "missing_bad", Value},
    {__LINE__, Export::Fit, "y", "x", "h", "", "missing_number", Value},
    // Slopes: one column per predictor, at the rows when the points are Empty or missing.
    {__LINE__, Export::Slope, "y", "x", "h", "none", "none", Array(5, 1)},
    {__LINE__, Export::Slope, "y", "x", "h", "missing", "missing", Array(5, 1)},
    {__LINE__, Export::Slope, "y_1", "x_1", "h", "none", "none", Array(1, 1)},
    {__LINE__, Export::Slope, "y", "x_3", "h_3row", "none", "linear", Array(5, 3)},
    {__LINE__, Export::Slope, "y", "x_3", "h_3col", "p_3", "none", Array(2, 3)},
    {__LINE__, Export::Slope, "y", "x_3", "h", "p_3", "linear", Array(2, 3)},
    {__LINE__, Export::Slope, "y", "x_11", "h", "none", "none", Array(5, 11)},
    {__LINE__, Export::Slope, "y", "x_11", "h", "none", "linear", Value},
    {__LINE__, Export::Slope, "y", "x", "h", "p_2col", "none", Value},
    {__LINE__, Export::Slope, "y", "x", "h", "h_text", "none", Value},  // a text point
    {__LINE__, Export::Slope, "y_2col", "x", "h", "none", "none", Value},
    {__LINE__, Export::Slope, "y", "x", "h_zero", "none", "none", Num},
    {__LINE__, Export::Slope, "y", "x_3", "h_3zero", "p_3", "linear", Num},
    {__LINE__, Export::Slope, "y", "x", "h", "none", "threads_3", Value},
    {__LINE__, Export::Slope, "y", "x", "h", "none", "trace", Value},
    {__LINE__, Export::Slope, "y_blank", "x", "h", "none", "omit", Array(5, 1)},
    {__LINE__, Export::Slope, "y", "x", "h", "p_blank", "omit", Array(2, 1)},
    // The band: at the rows for points Empty or missing, else at the points; two columns.
    {__LINE__, Export::Band, "y", "x", "h", "none", "none", Array(5, 2)},
    {__LINE__, Export::Band, "y", "x", "h", "missing", "band", Array(5, 2)},
    {__LINE__, Export::Band, "y", "x", "h", "p", "none", Array(2, 2)},
    {__LINE__, Export::Band, "y", "x_3", "h_3row", "p_3", "linear", Array(2, 2)},
    {__LINE__, Export::Band, "y", "x_3", "h_3col", "none", "linear", Array(5, 2)},
    {__LINE__, Export::Band, "y_1", "x_1", "h", "none", "none", Array(1, 2)},
    {__LINE__, Export::Band, "y", "x", "h", "p", "threads_3", Array(2, 2)},
    {__LINE__, Export::Band, "y", "x", "h", "p_2col", "none", Value},
    {__LINE__, Export::Band, "y_2col", "x", "h", "none", "none", Value},
    {__LINE__, Export::Band, "y", "x_11", "h", "none", "linear", Value},
    {__LINE__, Export::Band, "y", "x", "h_zero", "p", "none", Num},
    {__LINE__, Export::Band, "y_text", "x", "h", "none", "none", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "trace", Value},
    // Its options, and only its: a level in (0, 1), whole replicates from 1 to 100000, a
    // whole seed from 0 to 2^53.
    {__LINE__, Export::Band, "y", "x", "h", "none", "level_0", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "level_1", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "level_text", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "replicates_0", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "replicates_half", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "replicates_over", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "seed_neg", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "seed_over", Value},
    {__LINE__, Export::Band, "y", "x", "h", "none", "seed_half", Value},
    {__LINE__, Export::Fit, "y", "x", "h", "", "band", Value},
    {__LINE__, Export::Predict, "y", "x", "h", "p", "band", Value},
    {__LINE__, Export::Band, "y_blank", "x", "h", "none", "omit", Array(5, 2)},
    {__LINE__, Export::Band, "y", "x", "h", "p_blank", "omit", Array(2, 2)},
};

Result CallCase(const Arguments& a, const BoundaryCase& c) {
    const VARIANT& options = a[c.options];
    switch (c.which) {
        case Export::Fit: return CallMethodFit(a[c.y], a[c.x], a[c.h], options);
        case Export::LooFit: return CallMethodLooFit(a[c.y], a[c.x], a[c.h], options);
        case Export::Predict: return CallMethodPredict(a[c.y], a[c.x], a[c.h], a[c.p], options);
        case Export::CvScore: return CallMethodCvScore(a[c.y], a[c.x], a[c.h], options);
        case Export::Bandwidth: return CallMethodBandwidth(a[c.y], a[c.x], nullptr, nullptr, options);
        case Export::CvGrid: return CallMethodCvGrid(a[c.y], a[c.x], options);
        case Export::Slope: return CallMethodSlope(a[c.y], a[c.x], a[c.h], a[c.p], options);
        case Export::Band: return CallMethodBand(a[c.y], a[c.x], a[c.h], a[c.p], options);
    }
    return {};
}

TEST(MethodsBoundary, EachCaseGivesItsShapeOrError) {
    const Arguments a;
    for (const BoundaryCase& c : BoundaryCases) {
        const std::string where = "line " + std::to_string(c.line);
        std::map<std::string, std::string> before;
        for (const std::string& name : a.Names()) before[name] = Snapshot(a[name]);
        const Result got = CallCase(a, c);
        EXPECT_EQ(got.problem, "") << where;
        if (c.want.error != 0) {
            EXPECT_TRUE(got.is_error) << where;
            EXPECT_EQ(got.error, c.want.error) << where;
        } else {
            EXPECT_FALSE(got.is_error) << where << ": error " << std::hex << got.error;
            if (c.want.rows >= 0) {
                EXPECT_EQ(got.values.rows, c.want.rows) << where;
            }
            EXPECT_EQ(got.values.cols, c.want.cols) << where;
        }
        for (const std::string& name : a.Names()) EXPECT_EQ(Snapshot(a[name]), before[name]) << where << ": " << name;
    }
}

}  // namespace
}  // namespace gavrel::fixture

namespace gavrel::fixture {
namespace {

// ---- The working-array limit ------------------------------------------------------------

// Descriptors that claim more than a working array may hold, over a buffer of four
// doubles: the module must decide from the bounds alone (a read would go past the
// buffer). The linear method's derived columns count: 2^26 rows of one predictor are
// within the limit as a table, but not as 4 derived columns; 20,649,000 rows of three
// not as 13. The constant method's slopes average 1 + 2d columns: 2^27 rows of one
// predictor not as 3.
TEST(MethodsLimits, WorkingArraysOverTheLimitGiveNumUnread) {
    const Claimed tall_y(268435456, 1), y26(67108864, 1), x26(67108864, 1), y3(20649000, 1), x3(20649000, 3);
    const Claimed y27(134217728, 1), x27(134217728, 1);
    const OwnedVariant h(Number(1.0)), small(Table(2, 1, {1.0, 2.0}));
    const OwnedVariant method_name(Text(L"linear"));
    const OwnedVariant linear(Options({{L"method", method_name.v}}));
    // A grid result of 10000 x (26844 + 1) doubles, refused before any scoring.
    Matrix wide(3, 26844);
    for (std::size_t k = 0; k < wide.values.size(); ++k) wide.values[k] = static_cast<double>(k / 26844 * (1 + k % 7));
    const OwnedVariant y_3(Table(3, 1, {1.0, 2.0, 4.0})), x_wide(Table(wide));
    const OwnedVariant grid_size(Number(10000.0));
    const OwnedVariant large_grid(Options({{L"gridSize", grid_size.v}}));
    const Claimed band_y(268436, 1), band_x(268436, 1), y_linear(44739243, 1), x_linear(44739243, 1);
    const OwnedVariant one(Number(1.0));
    const OwnedVariant linear_one(Options({{L"method", method_name.v}, {L"replicates", one.v}}));
    struct Row {
        int line;
        Result got;
    };
    const Row rows[] = {
        {__LINE__, CallMethodFit(tall_y.v, tall_y.v, h.v, VARIANT{})},
        {__LINE__, CallMethodFit(y26.v, x26.v, h.v, linear.v)},
        {__LINE__, CallMethodLooFit(y3.v, x3.v, h.v, linear.v)},
        {__LINE__, CallMethodCvScore(y3.v, x3.v, h.v, linear.v)},
        {__LINE__, CallMethodPredict(small.v, small.v, h.v, x26.v, linear.v)},
        {__LINE__, CallMethodBandwidth(y26.v, x26.v, nullptr, nullptr, linear.v)},
        {__LINE__, CallMethodCvGrid(y3.v, x3.v, linear.v)},
        {__LINE__, CallMethodCvGrid(y_3.v, x_wide.v, large_grid.v)},
        {__LINE__, CallMethodSlope(y27.v, x27.v, h.v, VARIANT{}, VARIANT{})},
        {__LINE__, CallMethodSlope(small.v, small.v, h.v, x27.v, VARIANT{})},
        {__LINE__, CallMethodSlope(y26.v, x26.v, h.v, VARIANT{}, linear.v)},
        // A band's replicate columns, just over the limit where the tables are within it:
        // 268,436 rows of 1 + 999 (constant, the default replicates), 44,739,243 rows of
        // 4 + 2 (linear, d = 1, one replicate).
        {__LINE__, CallMethodBand(band_y.v, band_x.v, h.v, VARIANT{}, VARIANT{})},
        {__LINE__, CallMethodBand(y_linear.v, x_linear.v, h.v, VARIANT{}, linear_one.v)},
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(row.got.is_error) << "line " << row.line;
        EXPECT_EQ(row.got.error, NumError) << "line " << row.line;
    }
}

// ---- The floating-point controls ----------------------------------------------------------

#if defined(__i386__) || defined(__x86_64__)

// Under any host control word (double or single precision, truncation, exceptions
// unmasked) the search gives the bits it gives under the word a mingw program starts
// with, and the host's control and status words are as it left them: the module runs
// no x87 arithmetic of its own (its log and exp are the method library's).
TEST(MethodsControls, HostControlWordsChangeNoBit) {
    const OwnedVariant y(Table(6, 1, {1.0, 2.5, 1.8, 3.2, 2.9, 2.2})), x(Table(6, 1, {0.0, 0.7, 1.5, 2.1, 3.0, 3.3}));
    const OwnedVariant yes(Boolean(true));
    const OwnedVariant traced(Options({{L"trace", yes.v}}));
    const unsigned short saved = X87Control();
    SetX87Control(0x037F);  // 64-bit precision, round to nearest, all masked
    const Result want = CallMethodBandwidth(y.v, x.v, nullptr, nullptr, traced.v);
    ASSERT_FALSE(want.is_error);
    for (unsigned short cw : {0x027F, 0x0C7F, 0x007F, 0x1372}) {
        asm volatile("fnclex");
        SetX87Control(cw);
        const Result got = CallMethodBandwidth(y.v, x.v, nullptr, nullptr, traced.v);
        const unsigned short after = X87Control(), status = X87Status();
        SetX87Control(saved);
        EXPECT_EQ(after, cw);
        // No exception flag the module raised is left for the host's unmasked ones.
        EXPECT_EQ(status & 0x3F, 0) << "control word " << cw;
        ASSERT_FALSE(got.is_error) << "control word " << cw;
        ASSERT_EQ(got.values.values.size(), want.values.values.size()) << "control word " << cw;
        for (std::size_t i = 0; i < want.values.values.size(); ++i)
            EXPECT_EQ(Bits(got.values.values[i]), Bits(want.values.values[i])) << "control word " << cw << ", cell " << i;
    }
    SetX87Control(saved);
}
#endif

}  // namespace
}  // namespace gavrel::fixture
