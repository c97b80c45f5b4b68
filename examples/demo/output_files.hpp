// The files a run writes: their names, the CSV writers and the scratch folder that puts
// them in place of the previous run's all at once.
#ifndef GAVREL_DEMO_OUTPUT_FILES_HPP
#define GAVREL_DEMO_OUTPUT_FILES_HPP

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "csv_table.hpp"
#include "output_place.hpp"
#include "results.hpp"

namespace gavrel::demo {

std::string Quote(const std::string& name);

// A file opened for writing by its UTF-16 path; DataError naming it if it cannot be.
FILE* OpenForWriting(const std::filesystem::path& file);

// Closes a file written with OpenForWriting; DataError naming it if the last of its
// writes failed (a full disk, say).
void CloseWritten(FILE* out, const std::filesystem::path& file);

// The files a run writes, all into a scratch folder beside the output folder, which
// take the place of the previous ones only once every one is written: a run that fails
// leaves the previous results whole, never a mix of two runs.
// predicted.csv and profile.csv are written only by some runs; a previous run's copy is
// set aside all the same, so that no file of another run stays beside this one's.
const char* const OutputFiles[] = {"fit.csv",       "curve.csv", "cv.csv",        "search.csv", "bandwidth.csv",
                                   "predicted.csv", "plot.gp",   "profile.csv", "run.txt"};

// The scratch folder of one run: made, and shown to be writable, before any computing,
// so that a folder that cannot be written costs the user no waiting; removed with what
// it holds unless the run's files were moved into place.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& out) : out_(out), target_(PathFromUtf8(out).lexically_normal()) {
        if (!target_.has_filename()) target_ = target_.parent_path();  // a trailing separator
        scratch_ = target_;
        scratch_ += ".partial";
        std::error_code error;
        std::filesystem::remove_all(scratch_, error);  // left by a run that was stopped
        std::filesystem::create_directories(scratch_, error);
        if (error) throw DataError("cannot create the output folder '" + out + "': " + error.message());
        std::fclose(OpenForWriting(scratch_ / OutputFiles[0]));
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return scratch_; }

    // Moves the written files into the output folder in place of the previous run's:
    // first the previous files aside into the scratch folder, then the new ones in.
    // When a move fails, the moves made are undone, so that the folder holds one run's
    // files, never a mix of two.
    void MoveIntoPlace() const {
        std::error_code error;
        std::filesystem::create_directories(target_, error);
        if (error) throw DataError("cannot create the output folder '" + out_ + "': " + error.message());
        const std::filesystem::path previous = scratch_ / "previous";
        std::filesystem::create_directories(previous, error);
        if (error) throw DataError("cannot write in '" + Utf8FromPath(scratch_) + "': " + error.message());
        std::vector<const char*> set_aside, placed;
        const auto undo = [&] {
            for (const char* name : placed) MoveFileExW((target_ / name).c_str(), (scratch_ / name).c_str(), 0);
            for (const char* name : set_aside) MoveFileExW((previous / name).c_str(), (target_ / name).c_str(), 0);
        };
        const auto move = [&](const std::filesystem::path& from, const std::filesystem::path& to, const char* name) {
            if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return;
            const DWORD code = GetLastError();
            undo();
            throw DataError("cannot move " + std::string(name) + " into '" + out_ + "' (error " + std::to_string(code) +
                            ")");
        };
        for (const char* name : OutputFiles) {
            const std::filesystem::path old_file = target_ / name;
            if (GetFileAttributesW(old_file.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            move(old_file, previous / name, name);
            set_aside.push_back(name);
        }
        for (const char* name : OutputFiles) {
            if (GetFileAttributesW((scratch_ / name).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            move(scratch_ / name, target_ / name, name);
            placed.push_back(name);
        }
    }

private:
    std::string out_;
    std::filesystem::path target_, scratch_;
};

// The columns of a result file that show text (a factor's levels) in place of their
// numbers: per column null, or its text at every row.
using ColumnTexts = std::vector<const std::vector<std::string>*>;

// A CSV file of columns under their names, a value that is not finite as an empty field
// (CellText), a column with `texts` as those texts (CsvField). With `status` (one word
// per row), a last column "status" holds it.
void WriteCsv(const std::filesystem::path& file, const std::vector<std::string>& names,
              const std::vector<Column>& columns, const std::vector<std::string>& status = {},
              const ColumnTexts& texts = {});

// The status of each of used.rows rows, for the last column of fit.csv and
// predicted.csv: "omitted" (left out for a missing value), "flagged" (one of `values`,
// each a column at the rows used, is not a finite number there: no training row within
// reach, or a flagged local-linear solve) or "ok".
std::vector<std::string> RowStatus(const RowSelection& used, const std::vector<const Column*>& values);

// A CSV field: as it is, or quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text);

// bandwidth.csv: one row per predictor, its bandwidth as the shortest text that reads
// back to the same double.
void WriteBandwidths(const std::filesystem::path& file, const Data& data, const std::vector<double>& bandwidths);

// search.csv: the search's trace, one row per candidate in the order scored: its stage,
// its bandwidths, whether it was scored, its CV score (an empty field when unscored)
// and 1 on the chosen row.
void WriteTrace(const std::filesystem::path& file, const Data& data, const Trace& trace);

// profile.csv: the CV profiles, one row per point: the predictor whose bandwidth
// changes (its name and 1-based column), the bandwidth, the same in spreads of that
// predictor, the CV score (an empty field when unscored) and 1 when scored, 0 if not.
void WriteProfile(const std::filesystem::path& file, const Data& data, const Results& r);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_OUTPUT_FILES_HPP
