// Where a run's results go, and what a folder says about the run that wrote it. Plain
// C++ over paths and text, so it is tested natively.
#ifndef GAVREL_DEMO_OUTPUT_PLACE_HPP
#define GAVREL_DEMO_OUTPUT_PLACE_HPP

#include <filesystem>
#include <string>

namespace gavrel::demo {

// The default output folder, relative to the current folder: out/<name of the data file
// without its extension>, with "-linear" for the linear method and "-x64" for the 64-bit
// module (the defaults, constant and x86, add nothing), so that the methods and the two
// builds keep their own results.
std::string DefaultOutFolder(const std::string& data, const std::string& method, const std::string& arch);

// The file in each output folder that names the run that wrote it.
inline constexpr const char* RunRecordFile = "run.txt";

// What run.txt holds: the data file's full path and the method, one "key: value" line
// each.
struct RunRecord {
    std::string data, method;
};

// The record of a run on `data` (a path as given, made absolute) by `method`.
RunRecord RunRecordOf(const std::string& data, const std::string& method);

std::string RunRecordText(const RunRecord& record);
// The record in a run.txt's text; empty fields for lines it lacks.
RunRecord ParseRunRecord(const std::string& text);

// Writes run.txt; DataError naming it when it cannot be written.
void WriteRunRecord(const std::filesystem::path& file, const RunRecord& record);

// When the folder `out` holds the results of a run on another data file or by another
// method, those in words ("<path>, constant method"), for the note that they are
// replaced; empty when it holds none, or this run's own.
std::string ReplacedRun(const std::string& out, const RunRecord& now);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_OUTPUT_PLACE_HPP
