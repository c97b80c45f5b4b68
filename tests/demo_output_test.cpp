// What the demo says about a result and where it puts it: the rules of its notes, its
// default output folders and the record that names the run in each.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "advice.hpp"
#include "output_place.hpp"

namespace gavrel::demo {
namespace {

TEST(Advice, NoiseFreeOnlyAtTheLowerEndThroughThePoints) {
    struct Row {
        int line;
        bool lower_end;
        double rmse, deviation;
        bool noise_free;
    } rows[] = {
        {__LINE__, true, 1.3, 250, true},     // a smooth law tabulated: CV picks interpolation
        {__LINE__, true, 0, 1, true},         // exactly through the points
        {__LINE__, true, 21, 48, false},      // noisy data at the lower end: widen the range instead
        {__LINE__, false, 1e-9, 1, false},    // the upper end is another note
        {__LINE__, true, 2.6, 250, false},    // just beyond the ratio
    };
    for (const Row& row : rows) {
        EXPECT_EQ(LooksNoiseFree(row.lower_end, row.rmse, row.deviation), row.noise_free) << "line " << row.line;
    }
    std::string note;
    for (const std::string& line : NoiseFreeNote(1.35)) note += line + " ";
    EXPECT_NE(note.find("noise-free"), std::string::npos);
    EXPECT_NE(note.find("--method linear"), std::string::npos);
    EXPECT_EQ(note.find("widen"), std::string::npos);
}

TEST(Advice, ConstantResponseIsNamedWithItsValue) {
    EXPECT_EQ(ConstantResponseMessage("y", {3, 3, 3}).rfind("response 'y' is constant (every row is 3)", 0), 0u);
    EXPECT_EQ(ConstantResponseMessage("y", {3, 3, 3.0000000000000004}), "");
    EXPECT_EQ(ConstantResponseMessage("y", {-0.0, 0.0}).empty(), false);  // equal values, whatever their sign
}

TEST(OutputPlace, DefaultFolderNamesMethodAndBuildBesidesTheDefaults) {
    EXPECT_EQ(DefaultOutFolder("examples/data/mcycle.csv", "constant", "x86"), "out/mcycle");
    EXPECT_EQ(DefaultOutFolder("mcycle.csv", "linear", "x86"), "out/mcycle-linear");
    EXPECT_EQ(DefaultOutFolder("/a/b/mcycle.txt", "constant", "x64"), "out/mcycle-x64");
    EXPECT_EQ(DefaultOutFolder("Daten \xC3\xBC.csv", "linear", "x64"), "out/Daten \xC3\xBC-linear-x64");
}

TEST(OutputPlace, ReplacedRunNamesAnotherDataFileOrMethodOnly) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "gavrel_demo_output_test";
    std::filesystem::remove_all(folder);
    EXPECT_EQ(ReplacedRun(folder.string(), RunRecordOf("a.csv", "constant")), "");  // nothing there yet
    std::filesystem::create_directories(folder);
    WriteRunRecord(folder / RunRecordFile, RunRecordOf("a.csv", "constant"));
    EXPECT_EQ(ParseRunRecord(RunRecordText(RunRecordOf("a.csv", "linear"))).method, "linear");
    EXPECT_EQ(ReplacedRun(folder.string(), RunRecordOf("a.csv", "constant")), "");
    EXPECT_EQ(ReplacedRun(folder.string(), RunRecordOf("./a.csv", "constant")), "");  // the same file
    const std::string other = ReplacedRun(folder.string(), RunRecordOf("other/a.csv", "constant"));
    EXPECT_NE(other.find("a.csv, constant method"), std::string::npos) << other;
    EXPECT_NE(ReplacedRun(folder.string(), RunRecordOf("a.csv", "linear")), "");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace gavrel::demo
