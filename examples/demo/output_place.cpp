#include "output_place.hpp"

#include <fstream>
#include <sstream>

#include "csv_table.hpp"

namespace gavrel::demo {

std::string DefaultOutFolder(const std::string& data, const std::string& method, const std::string& arch) {
    std::string name = Utf8FromPath(PathFromUtf8(data).stem());
    if (method != "constant") name += "-" + method;
    if (arch != "x86") name += "-" + arch;
    return "out/" + name;
}

RunRecord RunRecordOf(const std::string& data, const std::string& method) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(PathFromUtf8(data), error);
    if (error) full = PathFromUtf8(data);
    return {Utf8FromPath(full.lexically_normal()), method};
}

std::string RunRecordText(const RunRecord& record) {
    return "data: " + record.data + "\nmethod: " + record.method + "\n";
}

RunRecord ParseRunRecord(const std::string& text) {
    RunRecord record;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("data: ", 0) == 0) record.data = line.substr(6);
        if (line.rfind("method: ", 0) == 0) record.method = line.substr(8);
    }
    return record;
}

void WriteRunRecord(const std::filesystem::path& file, const RunRecord& record) {
    std::ofstream out(file, std::ios::binary);
    out << RunRecordText(record);
    out.close();
    if (!out) throw DataError("cannot write " + Utf8FromPath(file));
}

std::string ReplacedRun(const std::string& out, const RunRecord& now) {
    std::ifstream in(PathFromUtf8(out) / RunRecordFile, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    const RunRecord before = ParseRunRecord(text.str());
    if (before.data.empty() || (before.data == now.data && before.method == now.method)) return "";
    return before.data + (before.method.empty() ? "" : ", " + before.method + " method");
}

}  // namespace gavrel::demo
