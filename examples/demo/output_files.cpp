#include "output_files.hpp"

#include <algorithm>

namespace gavrel::demo {

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

FILE* OpenForWriting(const std::filesystem::path& file) {
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out) throw DataError("cannot write " + Utf8FromPath(file));
    return out;
}

void CloseWritten(FILE* out, const std::filesystem::path& file) {
    if (std::fclose(out) != 0) throw DataError("cannot write " + Utf8FromPath(file));
}

void WriteCsv(const std::filesystem::path& file, const std::vector<std::string>& names,
              const std::vector<Column>& columns, const std::vector<std::string>& status, const ColumnTexts& texts) {
    FILE* out = OpenForWriting(file);
    for (std::size_t c = 0; c < names.size(); ++c) std::fprintf(out, "%s%s", c ? "," : "", Quote(names[c]).c_str());
    std::fprintf(out, "%s\n", status.empty() ? "" : ",\"status\"");
    for (std::size_t r = 0; r < columns[0].size(); ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::vector<std::string>* text = c < texts.size() ? texts[c] : nullptr;
            std::fprintf(out, "%s%s", c ? "," : "",
                         text != nullptr ? CsvField((*text)[r]).c_str() : CellText(columns[c][r]).c_str());
        }
        std::fprintf(out, "%s%s\n", status.empty() ? "" : ",", status.empty() ? "" : status[r].c_str());
    }
    CloseWritten(out, file);
}

std::vector<std::string> RowStatus(const RowSelection& used, const std::vector<const Column*>& values) {
    std::vector<std::string> status(static_cast<std::size_t>(used.rows), "omitted");
    for (std::size_t k = 0; k < used.used.size(); ++k) {
        const bool finite = std::all_of(values.begin(), values.end(),
                                        [&](const Column* v) { return IsSheetNumber((*v)[k]); });
        status[used.used[k]] = finite ? "ok" : "flagged";
    }
    return status;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

void WriteBandwidths(const std::filesystem::path& file, const Data& data, const std::vector<double>& bandwidths) {
    FILE* out = OpenForWriting(file);
    std::fprintf(out, "predictor,bandwidth\n");
    for (std::size_t c = 0; c < bandwidths.size(); ++c) {
        std::fprintf(out, "%s,%s\n", CsvField(data.predictors[c]).c_str(), CellText(bandwidths[c]).c_str());
    }
    CloseWritten(out, file);
}

void WriteTrace(const std::filesystem::path& file, const Data& data, const Trace& trace) {
    FILE* out = OpenForWriting(file);
    std::fprintf(out, "\"stage\"");
    for (const std::string& p : data.predictors) std::fprintf(out, ",%s", Quote("bandwidth_" + p).c_str());
    std::fprintf(out, ",\"status\",\"cv_score\",\"chosen\"\n");
    for (std::size_t k = 0; k < trace.candidates.size(); ++k) {
        const Candidate& c = trace.candidates[k];
        std::fprintf(out, "%s", StageName(c.stage));
        for (double h : c.bandwidths) std::fprintf(out, ",%s", CellText(h).c_str());
        std::fprintf(out, ",%s,%s,%d\n", c.score.scored ? "scored" : "unscored",
                     c.score.scored ? CellText(c.score.value).c_str() : "", static_cast<int>(k) == trace.chosen);
    }
    CloseWritten(out, file);
}

void WriteProfile(const std::filesystem::path& file, const Data& data, const Results& r) {
    FILE* out = OpenForWriting(file);
    std::fprintf(out, "\"predictor\",\"column\",\"bandwidth\",\"bandwidth_in_spreads\",\"cv_score\",\"scored\"\n");
    for (const ProfilePoint& p : r.profile) {
        std::fprintf(out, "%s,%d,%s,%s,%s,%d\n", CsvField(data.predictors[p.column]).c_str(), p.column + 1,
                     CellText(p.bandwidth).c_str(), CellText(p.bandwidth / r.spreads[p.column]).c_str(),
                     p.score.scored ? CellText(p.score.value).c_str() : "", p.score.scored ? 1 : 0);
    }
    CloseWritten(out, file);
}

}  // namespace gavrel::demo
