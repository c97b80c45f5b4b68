// gavrel_demo: kernel regression on a CSV file through Gavrel.dll and GavrelMethods.dll,
// called as a spreadsheet host calls them.
//
//   gavrel_demo --data FILE [--response NAME] [--predictors NAME[,NAME...]] [--out DIR]
//               [--factors NAME[,NAME...]] [--method constant|linear] [--grid-size N] [--lower H] [--upper H]
//               [--per-column | --common] [--points N] [--threads N]
//               [--missing error|omit] [--bandwidth H[,H...]] [--level L] [--replicates B]
//               [--seed S] [--dll FILE | --workbook-dir PATH] [--quiet]
//
// It chooses the bandwidths by leave-one-out cross-validation (GavrelMethodBandwidth,
// with its trace), or takes them from --bandwidth, fits every row (the constant method: Gavrel, with the tables passed as
// Range-like objects; the linear one: GavrelMethodFit), takes the leave-one-out fit
// (GavrelMethodLooFit), predicts on a fine grid along the first predictor (GavrelVali or
// GavrelMethodPredict), the slopes at the rows and along the curve (GavrelMethodSlope)
// and the pointwise band at the rows and along the grid (GavrelMethodBand), prints a
// summary and writes fit.csv, curve.csv, cv.csv,
// search.csv, bandwidth.csv and plot.gp (a gnuplot script drawing plot.png) to DIR. The
// method is Nadaraya-Watson's weighted mean (constant) or the local-linear fit (linear);
// with one predictor the curve of the other method, at its own CV bandwidth, is drawn
// beside it. A value that is not a finite number is written as #NUM!, as the VBA module
// shows it. The arithmetic is the modules'; the demo reads, calls and writes. A search
// estimated, from its first candidate, at over 2 s prints that estimate and its progress
// on stderr (not with --quiet).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <io.h>
#include <string>
#include <vector>

#include "band.hpp"
#include "bandwidth.hpp"
#include "bandwidth_search.hpp"
#include "csv_table.hpp"
#include "demo_factors.hpp"
#include "errors.hpp"
#include "gavrel_module.hpp"
#include "local_linear.hpp"
#include "methods.hpp"
#include "missing_rows.hpp"
#include "table.hpp"
#include "text.hpp"
#include "value_object.hpp"

namespace {

using namespace gavrel::demo;
using namespace gavrel::method;
using gavrel::host::OwnedVariant;
using gavrel::host::Table;
using gavrel::host::ValueBehaviour;
using gavrel::host::ValueObject;

// The result columns of a call of one of Gavrel.dll's exports, or the first alone;
// host::CallError naming the export when it gives no table of numbers.
template <class Export, class... Arguments>
std::vector<Column> CallColumns(const char* name, Export function, const Arguments&... arguments) {
    return ColumnsOf(gavrel::host::ValuesOf(gavrel::host::Call(function, arguments...), name));
}
template <class Export, class... Arguments>
Column CallColumn(const char* name, Export function, const Arguments&... arguments) {
    return CallColumns(name, function, arguments...).at(0);
}

struct Options {
    std::string data, response, out, dll;
    std::string workbook_dir;  // stands for the workbook's path (ThisWorkbook.Path)
    bool workbook_given = false;
    std::vector<std::string> predictors;
    std::vector<std::string> factors;  // predictors whose fields are levels (--factors)
    int grid_size = 30;
    int points = 400;
    double lower = 0, upper = 0;  // bandwidths of the first predictor; 0: from the data
    bool per_column = true;       // a bandwidth chosen per column, beyond the common factor
    Method method = Method::Constant;
    int threads = 0;     // of each leave-one-out fit; 0: the module's default
    MissingValues missing = MissingValues::Error;  // rows with an empty or NA field: refused or left out
    bool quiet = false;  // no estimate or progress of a long search
    std::vector<double> bandwidths;  // --bandwidth: fitted at these, no search; empty: searched
    double level = 0;                // of the band; 0: the module's default
    int replicates = 0;              // of the band; 0: the module's default
    double seed = -1;                // of the band; -1: the module's default
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const char* const Usage =
    "usage: gavrel_demo --data FILE [--response NAME] [--predictors NAME[,NAME...]] [--out DIR]\n"
    "                   [--factors NAME[,NAME...]] [--method constant|linear] [--grid-size N] [--lower H] [--upper H]\n"
    "                   [--per-column | --common] [--points N] [--threads N]\n"
    "                   [--missing error|omit] [--bandwidth H[,H...]] [--level L] [--replicates B]\n"
    "                   [--seed S] [--dll FILE | --workbook-dir PATH] [--quiet]\n"
    "  --data FILE        CSV file with a header row of column names\n"
    "  --response NAME    column to predict (default: the last column)\n"
    "  --predictors LIST  comma-separated predictor columns (default: the first column)\n"
    "  --out DIR          folder for the results (default: out/<name of the data file>)\n"
    "  --factors LIST     predictors whose fields are levels (text compared exactly), not numbers;\n"
    "                     the first predictor stays numeric: the curve runs along it\n"
    "  --method M         constant (the default): Nadaraya-Watson, a weighted mean at each point;\n"
    "                     linear: a weighted least-squares line at each point (local-linear,\n"
    "                     up to 10 predictors), less biased at the edges and on slopes\n"
    "  --grid-size N      grid of bandwidths scored by cross-validation, 2 to 10000 (default 30)\n"
    "  --lower H, --upper H  the grid's range for the first predictor (default: from its spread)\n"
    "  --per-column       refine each predictor's bandwidth on its own (the default)\n"
    "  --common           keep the grid's ratios between the predictors' bandwidths: refine\n"
    "                     only their common factor (for predictors in the same units)\n"
    "  --points N         prediction points along the first predictor (default 400)\n"
    "  --threads N        threads of each leave-one-out fit, 1 to 64 (default: the machine's\n"
    "                     logical processors, at most 8); every count gives the same results\n"
    "  --missing M        error (the default): an empty, NA or #N/A field in a chosen column ends\n"
    "                     the run; omit: rows with one are left out (fit.csv marks them omitted)\n"
    "  --bandwidth LIST   fit at these bandwidths, one for every predictor or one per predictor,\n"
    "                     comma-separated, instead of searching for them; with factors one per\n"
    "                     predictor, a factor's its rho (above 0, at most 1)\n"
    "  --level L          the pointwise band's level, between 0 and 1 (default 0.95)\n"
    "  --replicates B     the band's bootstrap replicates, 1 to 100000 (default 999); each costs\n"
    "                     about one more column of a fit\n"
    "  --seed S           the band's seed, a whole number from 0 to 2^53 (default 1)\n"
    "  --dll FILE         Gavrel.dll to load (default: found as the VBA module finds it)\n"
    "  --workbook-dir PATH  the workbook's path (a folder or a OneDrive address) that the\n"
    "                     VBA module would search from (default: this program's folder)\n"
    "  --quiet            print no estimate or progress for a search estimated at over 2 s\n";

double NumberOption(const std::string& name, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v > 0)) throw UsageError(name + " needs a positive number, not '" + text + "'");
    return v;
}

// Decimal digits only: strtod would also take "0x10", "1e3" or " 30".
int GridSizeOption(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 5 &&
                        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const int v = digits ? std::stoi(text) : 0;
    if (!(v >= 2 && v <= 10000)) {
        throw UsageError("--grid-size needs a whole number from 2 to 10000, not '" + text + "'");
    }
    return v;
}

// Decimal digits only, as for --grid-size.
int ThreadsOption(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 2 &&
                        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const int v = digits ? std::stoi(text) : 0;
    if (!(v >= 1 && v <= 64)) throw UsageError("--threads needs a whole number from 1 to 64, not '" + text + "'");
    return v;
}

double LevelOption(const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(v > 0 && v < 1))
        throw UsageError("--level needs a number between 0 and 1, not '" + text + "'");
    return v;
}

// Decimal digits only, as for --grid-size.
int ReplicatesOption(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 6 &&
                        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const int v = digits ? std::stoi(text) : 0;
    if (!(v >= MinReplicates && v <= MaxReplicates))
        throw UsageError("--replicates needs a whole number from " + std::to_string(MinReplicates) + " to " +
                         std::to_string(MaxReplicates) + ", not '" + text + "'");
    return v;
}

// Decimal digits only; a double holds every whole number up to 2^53.
double SeedOption(const std::string& text) {
    const bool digits = !text.empty() && text.size() <= 16 &&
                        std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const double v = digits ? static_cast<double>(std::stoull(text)) : -1;
    if (!(v >= 0 && v <= MaxBandSeed))
        throw UsageError("--seed needs a whole number from 0 to 2^53, not '" + text + "'");
    return v;
}

std::vector<double> BandwidthsOption(const std::string& text) {
    std::vector<double> h;
    for (const std::string& item : SplitNames(text)) h.push_back(NumberOption("--bandwidth", item));
    if (h.empty()) throw UsageError("--bandwidth needs one or more positive numbers");
    return h;
}

Method MethodOption(const std::string& text) {
    if (text == "constant") return Method::Constant;
    if (text == "linear") return Method::Linear;
    throw UsageError("--method is constant or linear, not '" + text + "'");
}

const char* MethodName(Method method) { return method == Method::Linear ? "linear" : "constant"; }

MissingValues MissingOption(const std::string& text) {
    if (text == "error") return MissingValues::Error;
    if (text == "omit") return MissingValues::Omit;
    throw UsageError("--missing is error or omit, not '" + text + "'");
}

Options ParseOptions(const std::vector<std::string>& argv) {
    Options o;
    const int argc = static_cast<int>(argv.size());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") throw UsageError("");
        if (arg == "--per-column" || arg == "--common") {
            o.per_column = arg == "--per-column";
            continue;
        }
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (i + 1 >= argc) throw UsageError("option " + arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--data") o.data = value;
        else if (arg == "--response") o.response = value;
        else if (arg == "--predictors") o.predictors = SplitNames(value);
        else if (arg == "--factors") o.factors = SplitNames(value);
        else if (arg == "--out") o.out = value;
        else if (arg == "--dll") o.dll = value;
        else if (arg == "--workbook-dir") {
            o.workbook_dir = value;
            o.workbook_given = true;
        }
        else if (arg == "--lower") o.lower = NumberOption(arg, value);
        else if (arg == "--upper") o.upper = NumberOption(arg, value);
        else if (arg == "--grid-size") o.grid_size = GridSizeOption(value);
        else if (arg == "--method") o.method = MethodOption(value);
        else if (arg == "--points") o.points = static_cast<int>(NumberOption(arg, value));
        else if (arg == "--threads") o.threads = ThreadsOption(value);
        else if (arg == "--missing") o.missing = MissingOption(value);
        else if (arg == "--bandwidth") o.bandwidths = BandwidthsOption(value);
        else if (arg == "--level") o.level = LevelOption(value);
        else if (arg == "--replicates") o.replicates = ReplicatesOption(value);
        else if (arg == "--seed") o.seed = SeedOption(value);
        else throw UsageError("unknown option " + arg);
    }
    if (o.data.empty()) throw UsageError("--data FILE is required");
    if (!o.dll.empty() && o.workbook_given) throw UsageError("give --dll or --workbook-dir, not both");
    if (o.points < 2) throw UsageError("--points needs at least 2");
    if (o.lower > 0 && o.upper > 0 && !(o.lower < o.upper)) throw UsageError("--lower must be below --upper");
    if (o.out.empty()) o.out = "out/" + Utf8FromPath(PathFromUtf8(o.data).stem());
    return o;
}

struct Data {
    std::string response;
    std::vector<std::string> predictors;
    Column y;               // at the rows used
    std::vector<Column> x;  // at the rows used; a factor's column holds its levels' codes
    FactorColumns factors;
    // The rows of the file that the run uses (all of them unless --missing omit leaves
    // some out), and the chosen columns at every row, NaN at a missing field.
    RowSelection used;
    Column all_y;
    std::vector<Column> all_x;
    std::vector<std::vector<std::string>> factor_fields;  // per predictor: a factor's fields at every row
};

Data SelectColumns(const CsvTable& table, const Options& o) {
    if (table.names.size() < 2) throw DataError(table.source + " needs at least two columns");
    Data data;
    data.response = o.response.empty() ? table.names.back() : o.response;
    data.predictors = o.predictors.empty() ? std::vector<std::string>{table.names.front()} : o.predictors;
    const int y_column = ColumnIndex(table, data.response);
    std::vector<int> x_columns;
    for (const auto& name : data.predictors) {
        const int c = ColumnIndex(table, name);
        if (c == y_column) throw DataError("column '" + name + "' cannot be the response and a predictor");
        if (std::find(x_columns.begin(), x_columns.end(), c) != x_columns.end()) {
            throw DataError("predictor column '" + name + "' is named twice");
        }
        x_columns.push_back(c);
    }
    // Rows past the data that a spreadsheet saved as empty fields, as a range reaching
    // past its data holds blank cells: dropped when blank in every chosen column.
    std::vector<int> chosen = x_columns;
    chosen.push_back(y_column);
    CsvTable used = table;
    used.rows.resize(RowsBeforeTrailingBlanks(table, chosen));
    if (used.rows.size() < 3) throw DataError(table.source + " has fewer than 3 data rows");
    const std::vector<int> factor_positions = FactorPositions(data.predictors, o.factors);
    if (std::find(factor_positions.begin(), factor_positions.end(), 0) != factor_positions.end())
        throw DataError("the first predictor, along which the curve runs, must be numeric, not a factor");
    const auto is_factor = [&](std::size_t k) {
        return std::find(factor_positions.begin(), factor_positions.end(), static_cast<int>(k)) !=
               factor_positions.end();
    };
    // Every chosen column marks its missing rows before any factor's levels are counted,
    // so that the levels are those of the rows used.
    std::vector<bool> missing(used.rows.size());
    std::vector<bool>* marks = o.missing == MissingValues::Omit ? &missing : nullptr;
    data.all_y = NumericColumns(used, {y_column}, marks)[0];
    data.all_x.resize(x_columns.size());
    for (std::size_t k = 0; k < x_columns.size(); ++k) {
        if (is_factor(k))
            MarkMissingLevels(used, x_columns[k], marks);
        else
            data.all_x[k] = NumericColumns(used, {x_columns[k]}, marks)[0];
    }
    data.used = RowsWithout(missing);
    if (data.used.used_count() < 3) {
        throw DataError(table.source + " has fewer than 3 data rows without a missing value (" +
                        std::to_string(data.used.omitted_count()) + " of " + std::to_string(data.used.rows) +
                        " have one)");
    }
    for (std::size_t k = 0; k < x_columns.size() && !factor_positions.empty(); ++k) {
        if (!is_factor(k)) {
            data.factors.levels.push_back(0);
            data.factors.names.emplace_back();
            continue;
        }
        data.factor_fields.resize(x_columns.size());
        for (const auto& row : used.rows) data.factor_fields[k].push_back(row[x_columns[k]]);
        FactorCoding coding = FactorColumnOf(used, x_columns[k], data.used);
        data.all_x[k] = Expanded(coding.codes, data.used, std::nan(""));
        data.factors.levels.push_back(static_cast<int>(coding.levels.size()));
        data.factors.names.push_back(std::move(coding.levels));
    }
    data.y = Compacted(data.all_y, data.used);
    data.x = Compacted(data.all_x, data.used);
    return data;
}

double Median(Column v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Quote(const std::string& name) { return "\"" + name + "\""; }

// Text for a gnuplot string: quotes would end it, so they are dropped.
std::string PlotText(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char ch) { return ch == '\'' || ch == '"' || ch == '\\'; }),
            s.end());
    return s;
}

// A file opened for writing by its UTF-16 path; DataError naming it if it cannot be.
FILE* OpenForWriting(const std::filesystem::path& file) {
    FILE* out = _wfopen(file.c_str(), L"wb");
    if (!out) throw DataError("cannot write " + Utf8FromPath(file));
    return out;
}

// Closes a file written with OpenForWriting; DataError naming it if the last of its
// writes failed (a full disk, say).
void CloseWritten(FILE* out, const std::filesystem::path& file) {
    if (std::fclose(out) != 0) throw DataError("cannot write " + Utf8FromPath(file));
}

// The files a run writes, all into a scratch folder beside the output folder, which
// take the place of the previous ones only once every one is written: a run that fails
// leaves the previous results whole, never a mix of two runs.
const char* const OutputFiles[] = {"fit.csv", "curve.csv", "cv.csv", "search.csv", "bandwidth.csv", "plot.gp"};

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
            move(scratch_ / name, target_ / name, name);
            placed.push_back(name);
        }
    }

private:
    std::string out_;
    std::filesystem::path target_, scratch_;
};

// A CSV field: as it is, or quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

// The columns of a result file that show text (a factor's levels) in place of their
// numbers: per column null, or its text at every row.
using ColumnTexts = std::vector<const std::vector<std::string>*>;

// With `status` (one word per row), a last column "status" holds it.
void WriteCsv(const std::filesystem::path& file, const std::vector<std::string>& names,
              const std::vector<Column>& columns, const std::vector<std::string>& status = {},
              const ColumnTexts& texts = {}) {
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

// ---- The search, through GavrelMethods.dll ------------------------------------------

// One candidate of the search's trace, as GavrelMethodBandwidth gives it.
struct Candidate {
    int stage = 0;                   // GAVREL_STAGE_*
    std::vector<double> bandwidths;  // h_1..h_d
    int status = 0;                  // GAVREL_CANDIDATE_*
    Score score;
};

// A stage's name in search.csv.
const char* StageName(int stage) {
    switch (stage) {
        case GAVREL_STAGE_GRID: return "grid";
        case GAVREL_STAGE_REFINE: return "refine";
        case GAVREL_STAGE_COLUMN: return "column";
        case GAVREL_STAGE_CORNER: return "corner";
        default: return "unknown";
    }
}

// A search's trace with what it cost: every candidate in the order scored.
struct Trace {
    std::vector<Candidate> candidates;
    int chosen = -1;  // the chosen candidate; -1 when none is scored
    double seconds = 0;
};

// The best candidate of the trace up to and including `last_stage`, the first of equal
// scores, as the search picks them (method::Better); -1 when none is scored.
int BestUpTo(const Trace& trace, int last_stage) {
    int best = -1;
    for (int k = 0; k < static_cast<int>(trace.candidates.size()); ++k) {
        const Candidate& c = trace.candidates[k];
        if (c.stage <= last_stage && (best < 0 ? c.score.scored : Better(c.score, trace.candidates[best].score)))
            best = k;
    }
    return best;
}

int CountOf(const Trace& trace, bool (*which)(const Candidate&)) {
    return static_cast<int>(std::count_if(trace.candidates.begin(), trace.candidates.end(), which));
}

// The rows of GavrelMethodBandwidth's trace: stage, h_1..h_d, status, score, chosen.
Trace TraceOf(const gavrel::Matrix& rows, int d) {
    if (rows.cols != d + 4) throw gavrel::host::CallError("GavrelMethodBandwidth returned a trace of another width");
    Trace trace;
    for (std::int32_t r = 0; r < rows.rows; ++r) {
        Candidate c;
        c.stage = static_cast<int>(rows.at(r, 0));
        for (int k = 0; k < d; ++k) c.bandwidths.push_back(rows.at(r, 1 + k));
        c.status = static_cast<int>(rows.at(r, d + 1));
        if (c.status == GAVREL_CANDIDATE_SCORED) c.score = {true, rows.at(r, d + 2)};
        if (rows.at(r, d + 3) == 1) trace.chosen = r;
        trace.candidates.push_back(std::move(c));
    }
    return trace;
}

const wchar_t* MethodText(Method method) { return method == Method::Linear ? L"linear" : L"constant"; }

// The options of every call of the methods module: the method, for the leave-one-out
// fit its threads (where given), and for the search also its grid (its range where
// given) and whether to refine per column.
VARIANT MethodOptions(Method method, const Data& data) {
    const OwnedVariant name(gavrel::host::Text(MethodText(method))), factors(FactorsValue(data.factors));
    return gavrel::host::Options({{L"method", name.v}, {L"factors", factors.v}});
}
VARIANT GivenOrMissing(double v) { return v > 0 ? gavrel::host::Number(v) : gavrel::host::Missing(); }
VARIANT LeaveOneOutOptions(Method method, const Options& o, const Data& data) {
    const OwnedVariant name(gavrel::host::Text(MethodText(method))), factors(FactorsValue(data.factors));
    return gavrel::host::Options(
        {{L"method", name.v}, {L"threads", GivenOrMissing(o.threads)}, {L"factors", factors.v}});
}
VARIANT SearchOptions(Method method, const Options& o, const Data& data) {
    const OwnedVariant name(gavrel::host::Text(MethodText(method))), factors(FactorsValue(data.factors));
    return gavrel::host::Options({{L"method", name.v},
                                  {L"factors", factors.v},
                                  {L"gridSize", gavrel::host::Number(o.grid_size)},
                                  {L"perColumn", gavrel::host::Boolean(o.per_column)},
                                  {L"trace", gavrel::host::Boolean(true)},
                                  {L"lower", GivenOrMissing(o.lower)},
                                  {L"upper", GivenOrMissing(o.upper)},
                                  {L"threads", GivenOrMissing(o.threads)}});
}

// A search is long when its estimate, the first candidate's time times the budget,
// exceeds this many seconds; only then does the demo print an estimate and progress.
constexpr double LongSearchSeconds = 2;

// What a long search prints on stderr while it runs, decided by its estimated time
// rather than by where stderr goes, so that a short search prints nothing: after the
// first candidate the estimate, then the stage, the candidates against the budget and the
// best so far, and at the end the count and the time. On a console one line rewritten a
// few times a second; on a pipe or a file (Wine's stderr among them) a line every few
// seconds.
class SearchReport {
public:
    // `most_common`: the most candidates of the grid and its refinement
    // (SingleStartBudget without the per-column step).
    SearchReport(const std::vector<std::string>& predictors, int most_common, bool quiet)
        : predictors_(predictors), most_common_(most_common), quiet_(quiet),
          console_(_isatty(_fileno(stderr)) != 0), start_(Clock::now()) {}
    ~SearchReport() { ClearLine(); }
    SearchReport(const SearchReport&) = delete;
    SearchReport& operator=(const SearchReport&) = delete;

    gavrel::host::ProgressFunction Function() {
        if (quiet_) return {};
        return [this](const gavrel::host::SearchProgress& now) {
            Update(now);
            return false;
        };
    }

    // After the search: its count and time, when the estimate was printed.
    void Finish(int calls, double seconds) {
        if (!shown_) return;
        ClearLine();
        std::fprintf(stderr, "  searched    %d candidates in %.2f s (estimated at most %.1f s)\n", calls, seconds,
                     estimate_);
    }

private:
    using Clock = std::chrono::steady_clock;

    void Update(const gavrel::host::SearchProgress& now) {
        const auto time = Clock::now();
        if (!estimated_) {
            estimated_ = true;
            const double first = Seconds(time - start_);
            estimate_ = first * now.budget;
            shown_ = estimate_ > LongSearchSeconds;
            if (shown_) PrintEstimate(first, now.budget);
            last_ = time;
            return;
        }
        if (!shown_ || time - last_ < (console_ ? std::chrono::milliseconds(250) : std::chrono::seconds(5))) return;
        last_ = time;
        std::string line = "  searching   " + std::string(StageName(now.stage)) + ": " + std::to_string(now.calls) +
                           " of at most " + std::to_string(now.budget) + " candidates, " +
                           Fixed(Seconds(time - start_), 1) + " s; ";
        if (now.best_bandwidths.empty()) {
            line += "none scored yet";
        } else {
            char score[32];
            std::snprintf(score, sizeof score, "%.7g", now.best_score);
            line += "best CV " + std::string(score) + " at";
            for (std::size_t c = 0; c < now.best_bandwidths.size() && c < predictors_.size(); ++c) {
                char h[32];
                std::snprintf(h, sizeof h, " %.4g", now.best_bandwidths[c]);
                line += (c ? ", " : " ") + predictors_[c] + h;
            }
        }
        if (console_) {
            // Within a console's 80 columns, so that the carriage return rewrites it; not
            // within a name's UTF-8 character.
            std::size_t keep = std::min<std::size_t>(line.size(), 79);
            while (keep < line.size() && keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
            line.resize(keep);
            std::fprintf(stderr, "\r%-*s", static_cast<int>(written_), line.c_str());
            written_ = line.size();
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    void PrintEstimate(double first, int budget) const {
        std::fprintf(stderr, "  estimate    the search takes at most %.1f s: at most %d candidates at %.3g s each (the "
                             "first one's time)\n",
                     estimate_, budget, first);
        if (budget > most_common_) {
            std::fprintf(stderr, "              the grid and its refinement: at most %d of them (%.1f s); the "
                                 "per-column steps take the rest,\n"
                                 "              and stop sooner once a sweep no longer lowers the score\n",
                         most_common_, first * most_common_);
        }
        std::fflush(stderr);
    }

    void ClearLine() {
        if (written_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(written_), "");
        std::fflush(stderr);
        written_ = 0;
    }

    static std::string Fixed(double v, int decimals) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*f", decimals, v);
        return text;
    }

    std::vector<std::string> predictors_;
    int most_common_;
    bool quiet_, console_;
    Clock::time_point start_, last_;
    bool estimated_ = false, shown_ = false;
    double estimate_ = 0;
    std::size_t written_ = 0;  // characters of the console's progress line
};

// The search by `method` in GavrelMethodBandwidth, with its trace; over `factors`, the
// grid it takes from the options (for the estimate of a long search).
Trace Search(const GavrelModule& module, const Data& data, Method method, const Options& o,
             const std::vector<double>& factors) {
    const int d = static_cast<int>(data.x.size());
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)),
        options(SearchOptions(method, o, data));
    SearchReport report(data.predictors, SingleStartBudget(factors, d, false), o.quiet);
    const auto start = std::chrono::steady_clock::now();
    gavrel::host::Result found =
        gavrel::host::MethodBandwidth(module.modules.methods, y.v, x.v, report.Function(), options.v);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    Trace trace = TraceOf(gavrel::host::ValuesOf(std::move(found), "GavrelMethodBandwidth"), d);
    trace.seconds = seconds;
    report.Finish(static_cast<int>(trace.candidates.size()), seconds);
    return trace;
}

// Gavrel on every column of `responses` with both tables passed as objects whose "Value"
// is the table, as a worksheet passes ranges; checks that each was read and released once.
std::vector<Column> FitWithRanges(const GavrelModule& module, const std::vector<Column>& responses,
                                  const std::vector<Column>& predictors, double h) {
    const OwnedVariant y(Table(responses)), x(Table(predictors));
    ValueObject* y_range = ValueObject::Create(ValueBehaviour::Gives, &y.v);
    ValueObject* x_range = ValueObject::Create(ValueBehaviour::Gives, &x.v);
    std::vector<Column> fit;
    try {
        fit = CallColumns("Gavrel", module.modules.gavrel.gavrel, y_range->AsArgument(), x_range->AsArgument(), h);
    } catch (...) {
        y_range->Release();
        x_range->Release();
        throw;
    }
    const bool references_ok = y_range->references() == 1 && x_range->references() == 1 &&
                               y_range->value_reads() == 1 && x_range->value_reads() == 1 &&
                               y_range->misuses() == 0 && x_range->misuses() == 0;
    y_range->Release();
    x_range->Release();
    if (!references_ok) {
        throw gavrel::host::ModuleError("Gavrel did not read and release each Range-like argument exactly once");
    }
    return fit;
}

// The bandwidths h_1..h_d as a 1 x d row.
VARIANT BandwidthRow(const std::vector<double>& h) {
    gavrel::Matrix row(1, static_cast<std::int32_t>(h.size()));
    row.values = h;
    return Table(row);
}

// The leave-one-out fit by `method` at the bandwidths h (GavrelMethodLooFit).
Column LeaveOneOutFit(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                      const Options& o) {
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)), bandwidths(BandwidthRow(h)),
        options(LeaveOneOutOptions(method, o, data));
    return ColumnsOf(gavrel::host::ValuesOf(
                         gavrel::host::MethodLooFit(module.modules.methods, y.v, x.v, bandwidths.v, options.v),
                         "GavrelMethodLooFit"))
        .at(0);
}

// The prediction by `method` at `points` (d columns) with the bandwidths h: GavrelVali on
// the predictors and points scaled for the bandwidths (constant), or GavrelMethodPredict
// (linear, or with factors; a point whose level is unseen is named).
Column PredictBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                 const std::vector<Column>& points) {
    const OwnedVariant y(Table({data.y}));
    if (method == Method::Linear || HasFactors(data.factors.levels)) {
        const OwnedVariant x(PredictorsTable(data.x, data.factors)), p(PredictorsTable(points, data.factors)),
            bandwidths(BandwidthRow(h)), options(MethodOptions(method, data));
        gavrel::host::Result predicted =
            gavrel::host::MethodPredict(module.modules.methods, y.v, x.v, bandwidths.v, p.v, options.v);
        for (std::int32_t row = 0; row < static_cast<std::int32_t>(predicted.not_available.size()); ++row) {
            if (!predicted.not_available[row]) continue;
            for (std::size_t c = 0; c < data.factors.levels.size(); ++c) {
                const double code = points[c][row];
                if (data.factors.levels[c] == 0 || (code >= 0 && code < data.factors.levels[c])) continue;
                std::printf("  note        point %d: %s\n", static_cast<int>(row) + 1,
                            UnseenLevelMessage(data.predictors[c], CellText(code), data.factors.names[c])
                                .c_str());
            }
        }
        return ColumnsOf(gavrel::host::ValuesOf(std::move(predicted), "GavrelMethodPredict")).at(0);
    }
    const OwnedVariant x(Table(ScaleForBandwidths(data.x, h))), p(Table(ScaleForBandwidths(points, h)));
    return CallColumn("GavrelVali", module.modules.gavrel.gavrel_vali, y.v, x.v, h[0], p.v);
}

// The slopes by `method` at the bandwidths h (GavrelMethodSlope), one column per
// predictor (a factor's has none: NaN): at the training rows when `points` is null, else
// at the points.
std::vector<Column> SlopesBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                             const std::vector<Column>* points) {
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)), bandwidths(BandwidthRow(h)),
        options(MethodOptions(method, data)),
        p(points != nullptr ? PredictorsTable(*points, data.factors) : VARIANT{});
    return ColumnsOf(gavrel::host::ValuesOf(
        gavrel::host::MethodSlope(module.modules.methods, y.v, x.v, bandwidths.v, p.v, options.v),
        "GavrelMethodSlope"));
}

bool IsFactorColumn(const Data& data, std::size_t c) {
    return c < data.factors.levels.size() && data.factors.levels[c] > 0;
}

// The options of GavrelMethodBand: the method and the factors, and the band's level,
// replicates and seed and the threads where given.
VARIANT BandCallOptions(Method method, const Options& o, const Data& data) {
    const OwnedVariant name(gavrel::host::Text(MethodText(method))), factors(FactorsValue(data.factors));
    return gavrel::host::Options({{L"method", name.v},
                                  {L"factors", factors.v},
                                  {L"level", GivenOrMissing(o.level)},
                                  {L"replicates", GivenOrMissing(o.replicates)},
                                  {L"seed", o.seed >= 0 ? gavrel::host::Number(o.seed) : gavrel::host::Missing()},
                                  {L"threads", GivenOrMissing(o.threads)}});
}

// The pointwise band by `method` with the bandwidths h (GavrelMethodBand): at the rows,
// or at `points` (d columns) when given.
struct BandColumns {
    Column lower, upper;
};
BandColumns BandBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                   const std::vector<Column>* points, const Options& o) {
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)), bandwidths(BandwidthRow(h)),
        p(points ? PredictorsTable(*points, data.factors) : VARIANT{}), options(BandCallOptions(method, o, data));
    const std::vector<Column> bounds = ColumnsOf(gavrel::host::ValuesOf(
        gavrel::host::MethodBand(module.modules.methods, y.v, x.v, bandwidths.v, p.v, options.v), "GavrelMethodBand"));
    if (bounds.size() != 2) throw gavrel::host::CallError("GavrelMethodBand returned a band of another width");
    return {bounds[0], bounds[1]};
}

// The CV score by `method` at the bandwidths h (GavrelMethodCvScore), for bandwidths
// that were given rather than searched.
Score CvScoreBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                const Options& o) {
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)), bandwidths(BandwidthRow(h)),
        options(LeaveOneOutOptions(method, o, data));
    const double score = gavrel::host::ValuesOf(gavrel::host::MethodCvScore(module.modules.methods, y.v, x.v,
                                                                            bandwidths.v, options.v),
                                                "GavrelMethodCvScore")
                             .values.at(0);
    return std::isfinite(score) ? Score{true, score} : Score{};
}

// --bandwidth's numbers for the predictors: one for every column, or one each; with
// factors one each, a factor's its rho, at most 1.
std::vector<double> GivenBandwidths(const std::vector<double>& given, const Data& data) {
    const int d = static_cast<int>(data.x.size());
    const bool factors = HasFactors(data.factors.levels);
    if (given.size() == 1 && !factors) return std::vector<double>(d, given[0]);
    if (static_cast<int>(given.size()) != d) {
        if (factors)
            throw DataError("--bandwidth needs " + std::to_string(d) +
                            " numbers (one per predictor, a factor's its rho), not " + std::to_string(given.size()));
        throw DataError("--bandwidth needs one number" +
                        (d > 1 ? " or " + std::to_string(d) + " (one per predictor)" : "") + ", not " +
                        std::to_string(given.size()));
    }
    for (int c = 0; c < d; ++c) {
        if (IsFactorColumn(data, c) && given[c] > 1) {
            char text[64];
            std::snprintf(text, sizeof text, "%.6g", given[c]);
            throw DataError("--bandwidth's entry for factor '" + data.predictors[c] +
                            "' is its rho, from 0 to 1, not " + text);
        }
    }
    return given;
}

// A trace of one candidate, the given bandwidths, for a run without a search.
Trace GivenTrace(const std::vector<double>& h, const Score& score) {
    Trace trace;
    trace.candidates.push_back(Candidate{0, h, score.scored ? GAVREL_CANDIDATE_SCORED : GAVREL_CANDIDATE_UNSCORED, score});
    trace.chosen = score.scored ? 0 : -1;
    return trace;
}

struct Results {
    Method method = Method::Constant;
    bool searched = true;  // false: the bandwidths were given (--bandwidth)
    std::vector<double> spreads;  // standard deviation of each predictor column
    std::vector<double> factors;  // the grid's common factors
    Trace trace;                  // the search, candidate by candidate
    std::vector<double> bandwidths;  // per predictor column: the chosen candidate's
    Score score;                     // its CV score
    Column fit, loo, curve_x, curve_y;
    std::vector<double> held;  // the values of predictors 2..d along the curve (their medians)
    std::vector<Column> fit_slopes, curve_slopes;  // one column per predictor
    double fit_seconds = 0, predict_seconds = 0;
    // With one predictor, the other method's search and curve, for the plot; its
    // `chosen` is -1 when it scored no candidate.
    Trace other;
    Column other_curve_y;
    // The pointwise band at the rows and along the curve, and its time.
    BandColumns fit_band, curve_band;
    double band_seconds = 0;
};

Method OtherMethod(Method method) { return method == Method::Linear ? Method::Constant : Method::Linear; }

// The gnuplot script: data and fitted curve (or, with several predictors, the fit
// against the observations and the partial curve along the first predictor) beside
// the cross-validation curve. With one predictor both methods' curves.
void WritePlotScript(const std::filesystem::path& file, const std::string& title, const Data& data,
                     const Results& r) {
    FILE* out = OpenForWriting(file);
    const bool several = data.x.size() > 1;
    const std::string x1 = PlotText(data.predictors[0]);
    const std::string response = PlotText(data.response);
    std::fprintf(out,
                 "# Draws plot.png from the CSV files beside this script: gnuplot plot.gp\n"
                 "set terminal pngcairo noenhanced size %d,560 font 'DejaVu Sans,10'\n"
                 "set output 'plot.png'\n"
                 "set datafile separator ','\n"
                 "set key autotitle columnhead\n"
                 "set grid lc rgb '#dddddd'\n"
                 "set multiplot layout 1,%d title \"%s\"\n",
                 several ? 1500 : 1200, (several ? 3 : 2) - (r.searched ? 0 : 1), PlotText(title).c_str());
    // The pointwise band along the curve, drawn first so that the lines lie over it.
    const std::string band = "'curve.csv' using 1:(column('lower')):(column('upper')) with filledcurves fs "
                             "transparent solid 0.2 noborder lc rgb '#d62728' title 'pointwise band (GavrelBand)', \\\n     ";
    const int response_column = static_cast<int>(data.x.size()) + 1;
    if (several) {
        std::fprintf(out,
                     "set title 'In-sample fit (GavrelFit) against the observations'\n"
                     "set xlabel 'observed %s'\nset ylabel 'fitted %s'\n"
                     "set key top left\n"
                     "plot 'fit.csv' using %d:%d with points pt 7 ps 0.4 lc rgb '#1f77b4' title 'GavrelFit at each row', \\\n"
                     "     x with lines lc rgb '#888888' dt 2 title 'fitted = observed'\n",
                     response.c_str(), response.c_str(), response_column, response_column + 1);
        std::fprintf(out,
                     "set title 'Along %s, the other predictors at their medians (GavrelPredict)'\n"
                     "set xlabel '%s'\nset ylabel '%s'\n"
                     "plot %s'fit.csv' using 1:%d with points pt 7 ps 0.4 lc rgb '#bbbbbb' title 'data', \\\n"
                     "     'curve.csv' using 1:2 with lines lw 2 lc rgb '#d62728' title 'GavrelPredict'\n",
                     x1.c_str(), x1.c_str(), response.c_str(), band.c_str(), response_column);
    } else {
        // Each method's curve at its own CV bandwidth: curve.csv's column 2 is the chosen
        // method's, column 3 the other's.
        const auto curve_title = [](Method method, double h) {
            char text[96];
            std::snprintf(text, sizeof text, "%s, h = %.4g (GavrelPredict)",
                          method == Method::Linear ? "local linear" : "local constant (Nadaraya-Watson)", h);
            return std::string(text);
        };
        const Method other = OtherMethod(r.method);
        const auto colour = [](Method method) { return method == Method::Linear ? "#ff7f0e" : "#d62728"; };
        std::fprintf(out,
                     "set title 'Data and the kernel fits'\n"
                     "set xlabel '%s'\nset ylabel '%s'\n"
                     "set key top left\n"
                     "plot %s'fit.csv' using 1:2 with points pt 7 ps 0.6 lc rgb '#1f77b4' title 'data', \\\n"
                     "     'curve.csv' using 1:2 with lines lw 2 lc rgb '%s' title '%s'",
                     x1.c_str(), response.c_str(), band.c_str(), colour(r.method),
                     curve_title(r.method, r.bandwidths[0]).c_str());
        if (r.other.chosen >= 0) {
            std::fprintf(out, ", \\\n     'curve.csv' using 1:3 with lines lw 2 dt 2 lc rgb '%s' title '%s'",
                         colour(other), curve_title(other, r.other.candidates[r.other.chosen].bandwidths[0]).c_str());
        }
        std::fprintf(out, "\n");
    }
    if (!r.searched) {
        std::fprintf(out, "unset multiplot\n");
        CloseWritten(out, file);
        return;
    }
    // The grid's curve, with the refinement's candidates (search.csv's rows of stage
    // refine) and the refined optimum on it.
    const double refined = r.trace.candidates[BestUpTo(r.trace, GAVREL_STAGE_REFINE)].bandwidths[0];
    const int score_column = static_cast<int>(data.x.size()) + 3;
    std::fprintf(out,
                 "set title 'Leave-one-out cross-validation (GavrelCvGrid, GavrelLooFit), %s method'\n"
                 "set xlabel 'bandwidth of %s%s'\nset ylabel 'mean squared leave-one-out error'\n"
                 "set logscale x\nset xrange [%.17g:%.17g]\nset key top right\n"
                 "set arrow from %.17g, graph 0 to %.17g, graph 1 nohead dt 2 lc rgb '#d62728'\n"
                 "plot 'cv.csv' using 1:%d with linespoints pt 7 ps 0.5 lc rgb '#2ca02c' title 'CV score on the grid', "
                 "\\\n"
                 "     'search.csv' using 2:(strcol(1) eq 'refine' && strcol(%d) eq 'scored' ? column(%d) : NaN) "
                 "with points pt 9 ps 1.2 lc rgb '#d62728' title sprintf('refinement, optimum %%.4g', %.17g)\n"
                 "unset multiplot\n",
                 MethodName(r.method), x1.c_str(), several ? " (the others in proportion)" : "",
                 r.factors.front() * r.spreads[0] / 1.1, r.factors.back() * r.spreads[0] * 1.1, refined, refined,
                 static_cast<int>(data.x.size()) + 1, score_column - 1, score_column, refined);
    CloseWritten(out, file);
}

Results Run(const GavrelModule& module, const Data& data, const Options& o) {
    using Clock = std::chrono::steady_clock;
    Results r;
    r.method = o.method;
    const int n = static_cast<int>(data.y.size());
    const int d = static_cast<int>(data.x.size());
    // The spreads and the grid as the search takes them, for the messages and the plot;
    // a constant column is named here.
    r.spreads = ColumnSpreads(data.x, data.predictors);
    const FactorRange range = GridRange(n, d, r.spreads[0], o.lower, o.upper);
    r.factors = GeometricGrid(range.lower, range.upper, o.grid_size);
    if (o.method == Method::Linear) CheckLinearPredictorCount(d);

    r.searched = o.bandwidths.empty();
    if (!r.searched) {
        const std::vector<double> given = GivenBandwidths(o.bandwidths, data);
        r.trace = GivenTrace(given, CvScoreBy(module, o.method, data, given, o));
        r.trace.chosen = 0;
    } else {
        r.trace = Search(module, data, o.method, o, r.factors);
    }
    if (r.trace.chosen < 0) {
        const bool extreme = CountOf(r.trace, [](const Candidate& c) {
                                 return c.status == GAVREL_CANDIDATE_UNSCORED_RESPONSES;
                             }) > 0;
        throw DataError(
            NoScoreMessage(extreme, o.method, data.response, data.y, data.predictors, r.spreads, r.factors));
    }
    const Candidate& chosen = r.trace.candidates[r.trace.chosen];
    r.bandwidths = chosen.bandwidths;
    r.score = chosen.score;

    // The fit: the constant method's with both tables passed as objects whose "Value" is
    // the table (the predictors scaled for the bandwidths), the linear method's through
    // GavrelMethodFit; then the leave-one-out fit.
    const auto fit_start = Clock::now();
    if (o.method == Method::Linear || HasFactors(data.factors.levels)) {
        const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)),
            bandwidths(BandwidthRow(r.bandwidths)), options(MethodOptions(o.method, data));
        r.fit = ColumnsOf(gavrel::host::ValuesOf(
                              gavrel::host::MethodFit(module.modules.methods, y.v, x.v, bandwidths.v, options.v),
                              "GavrelMethodFit"))
                    .at(0);
    } else {
        r.fit = FitWithRanges(module, {data.y}, ScaleForBandwidths(data.x, r.bandwidths), r.bandwidths[0]).at(0);
    }
    r.fit_seconds = Seconds(Clock::now() - fit_start);
    r.loo = LeaveOneOutFit(module, o.method, data, r.bandwidths, o);
    r.fit_slopes = SlopesBy(module, o.method, data, r.bandwidths, nullptr);

    // Prediction along the first predictor, the others held at their medians.
    const auto [low, high] = std::minmax_element(data.x[0].begin(), data.x[0].end());
    std::vector<Column> points(d, Column(o.points));
    for (int k = 0; k < o.points; ++k) points[0][k] = *low + (*high - *low) * k / (o.points - 1);
    for (int c = 1; c < d; ++c) {
        std::fill(points[c].begin(), points[c].end(),
                  IsFactorColumn(data, c) ? MostFrequentLevel(data.x[c], data.factors.levels[c]) : Median(data.x[c]));
    }
    const auto predict_start = Clock::now();
    r.curve_y = PredictBy(module, o.method, data, r.bandwidths, points);
    r.predict_seconds = Seconds(Clock::now() - predict_start);
    r.curve_x = points[0];
    r.curve_slopes = SlopesBy(module, o.method, data, r.bandwidths, &points);
    for (int c = 1; c < d; ++c) r.held.push_back(points[c][0]);
    const auto band_start = Clock::now();
    r.fit_band = BandBy(module, o.method, data, r.bandwidths, nullptr, o);
    r.curve_band = BandBy(module, o.method, data, r.bandwidths, &points, o);
    r.band_seconds = Seconds(Clock::now() - band_start);

    // With one predictor, the other method at its own CV bandwidth (at the given one
    // without a search), for the plot.
    if (d == 1) {
        r.other = r.searched ? Search(module, data, OtherMethod(o.method), o, r.factors)
                             : GivenTrace(r.bandwidths, CvScoreBy(module, OtherMethod(o.method), data, r.bandwidths, o));
        if (r.other.chosen >= 0) {
            r.other_curve_y = PredictBy(module, OtherMethod(o.method), data,
                                        r.other.candidates[r.other.chosen].bandwidths, points);
        }
    }
    return r;
}

void Report(const Options& o, const GavrelModule& module, const Data& data, const Results& r, double total) {
    const int n = static_cast<int>(data.y.size());
    const int d = static_cast<int>(data.x.size());
    const bool linear = r.method == Method::Linear;
    std::string names;
    for (const auto& p : data.predictors) names += (names.empty() ? "" : ", ") + p;
    std::printf("Gavrel demo: %s\n", o.data.c_str());
    std::printf("  module      %s (%d-bit)\n", module.modules.gavrel_path.c_str(), static_cast<int>(sizeof(void*) * 8));
    std::printf("              %s (version %s)\n", module.modules.methods_path.c_str(),
                module.modules.methods_version.c_str());
    if (!module.note.empty()) std::printf("              %s\n", module.note.c_str());
    std::printf("  data        n = %d rows, d = %d predictor%s (%s), response %s\n", n, d, d > 1 ? "s" : "",
                names.c_str(), data.response.c_str());
    if (o.missing == MissingValues::Omit) {
        std::printf("  omitted     %d of the %d rows, each with a missing value (an empty, NA or #N/A field) in the "
                    "chosen columns; fit.csv marks them omitted\n",
                    data.used.omitted_count(), data.used.rows);
    }
    if (linear) {
        std::printf("  method      linear: a weighted least-squares line at each point, from the weighted means of "
                    "%d derived columns\n",
                    DerivedColumnCount(d));
    } else {
        std::printf("  method      constant: the weighted mean of the responses at each point (Nadaraya-Watson)\n");
    }
    const Trace& trace = r.trace;
    const auto print_bandwidths = [&](const std::vector<double>& h) {
        for (int c = 0; c < d; ++c) std::printf("%s%s %.6g", c ? ", " : "", data.predictors[c].c_str(), h[c]);
    };
    const int calls = static_cast<int>(trace.candidates.size());
    const int per_column = CountOf(trace, [](const Candidate& c) { return c.stage == GAVREL_STAGE_COLUMN; });
    const int corners = CountOf(trace, [](const Candidate& c) { return c.stage == GAVREL_STAGE_CORNER; });
    const int unscored = CountOf(trace, [](const Candidate& c) { return !c.score.scored; });
    std::printf("  bandwidth   ");
    print_bandwidths(r.bandwidths);
    if (!r.searched)
        std::printf(" (given with --bandwidth: no search)\n");
    else
        std::printf("%s\n", d == 1 ? "" : per_column > 0 ? " (per column)" : " (in proportion to the spreads)");
    for (std::size_t c = 0; c < data.factors.levels.size(); ++c) {
        if (data.factors.levels[c] == 0) continue;
        std::printf("  factor      %s\n",
                    FactorSummary(data.predictors[c], data.factors.names[c], r.bandwidths[c]).c_str());
    }
    if (linear) {
        for (int c = 0; c < d; ++c) {
            if (IsFactorColumn(data, c)) continue;
            if (!LinearInColumn(r.bandwidths[c], r.spreads[c])) continue;
            std::printf("  linear in   %s (its bandwidth is %.0f times its spread: within each neighbourhood the fit "
                        "is a straight line along it)\n",
                        data.predictors[c].c_str(), r.bandwidths[c] / r.spreads[c]);
        }
    }
    const int grid_size = static_cast<int>(r.factors.size());
    const int grid_best = BestUpTo(trace, GAVREL_STAGE_GRID), refined = BestUpTo(trace, GAVREL_STAGE_REFINE);
    if (r.searched) {
    std::printf("  CV search   grid        ");
    print_bandwidths(trace.candidates[grid_best].bandwidths);
    std::printf(": CV %.7g (best of %d, %s from %.4g to %.4g)\n", trace.candidates[grid_best].score.value,
                grid_size, data.predictors[0].c_str(), r.factors.front() * r.spreads[0],
                r.factors.back() * r.spreads[0]);
    std::printf("              refined     ");
    print_bandwidths(trace.candidates[refined].bandwidths);
    std::printf(": CV %.7g (golden section between its grid neighbours)\n", trace.candidates[refined].score.value);
    if (per_column > 0) {
        std::printf("              per column  ");
        print_bandwidths(r.bandwidths);
        if (corners > 0) {
            std::printf(": CV %.7g (%d candidates in the coordinate sweeps, from the refined factor and from the "
                        "best of %d corners where some columns are linear)\n",
                        r.score.value, per_column, corners);
        } else {
            std::printf(": CV %.7g (%d candidates in the coordinate sweeps)\n", r.score.value, per_column);
        }
    }
    std::printf("              %d candidates scored by GavrelMethodBandwidth, %.3f s\n", calls, trace.seconds);
    if (unscored > 0) {
        std::printf("              note: %d of the %d candidates had no finite score (some row's leave-one-out fit "
                    "is not finite%s) and were passed over\n",
                    unscored, calls, linear ? " or is flagged" : "");
    }
    if (o.per_column && d > 1 && per_column == 0) {
        std::printf("              note: the grid and its refinement took the whole budget of %d calls, leaving "
                    "none for the per-column search\n",
                    CallsPerColumn * d);
    }
    if (grid_best == 0 || grid_best + 1 == grid_size) {
        const bool lower_end = grid_best == 0;
        std::printf("              note: the grid's best point is its %s end, so the refined bandwidth lies between\n"
                    "              that end and its neighbour, not at an interior minimum: widen the range with %s\n",
                    lower_end ? "lower" : "upper", lower_end ? "--lower" : "--upper");
    }
    }  // searched
    double fit_sse = 0, total_ss = 0, mean = 0;
    int fitted = 0;
    for (double v : data.y) mean += v;
    mean /= n;
    for (int i = 0; i < n; ++i) {
        if (!IsSheetNumber(r.fit[i])) continue;  // a flagged row
        fit_sse += (data.y[i] - r.fit[i]) * (data.y[i] - r.fit[i]);
        total_ss += (data.y[i] - mean) * (data.y[i] - mean);
        ++fitted;
    }
    if (r.score.scored) {
        std::printf("  CV score    %.7g (mean squared leave-one-out error; RMSE %.4g)\n", r.score.value,
                    std::sqrt(r.score.value));
    } else {
        std::printf("  CV score    not finite (some row's leave-one-out fit is not finite%s)\n",
                    linear ? " or is flagged" : "");
    }
    std::printf("  in-sample   RMSE %.4g, R^2 %.3f%s\n", std::sqrt(fit_sse / fitted), 1 - fit_sse / total_ss,
                fitted < n ? " (over the rows with a finite fit)" : "");
    if (d == 1) {
        const Method other = OtherMethod(r.method);
        if (r.other.chosen >= 0) {
            const Candidate& other_chosen = r.other.candidates[r.other.chosen];
            if (r.searched) {
                std::printf("  other       %s method: bandwidth %.6g, CV %.7g (its own search: %d calls, %.3f s), "
                            "drawn in the plot beside this one\n",
                            MethodName(other), other_chosen.bandwidths[0], other_chosen.score.value,
                            static_cast<int>(r.other.candidates.size()), r.other.seconds);
            } else {
                std::printf("  other       %s method: the given bandwidth %.6g, CV %.7g, drawn in the plot beside "
                            "this one\n",
                            MethodName(other), other_chosen.bandwidths[0], other_chosen.score.value);
            }
        } else {
            std::printf("  other       %s method: %s, so it is not drawn\n", MethodName(other),
                        r.searched ? "no bandwidth of its grid has a finite CV score"
                                   : "its CV score at the given bandwidth is not finite");
        }
    }
    double width = 0;
    int widths = 0;
    for (std::size_t i = 0; i < r.fit_band.lower.size(); ++i) {
        const double w = r.fit_band.upper[i] - r.fit_band.lower[i];
        if (!IsSheetNumber(w)) continue;
        width += w;
        ++widths;
    }
    const int replicates = o.replicates > 0 ? o.replicates : DefaultReplicates;
    std::printf("  band        %.4g %% pointwise (wild bootstrap of the residuals, %d replicates, seed %.0f): mean "
                "width %.4g at the rows; %.3f s at the rows and the %d points (about %d columns of a fit each)\n",
                100 * (o.level > 0 ? o.level : DefaultBandLevel), replicates,
                o.seed >= 0 ? o.seed : static_cast<double>(DefaultBandSeed), widths ? width / widths : std::nan(""),
                r.band_seconds, o.points, linear ? replicates * (1 + d) : replicates);
    std::printf("              for the curve smoothed at this bandwidth: not its bias, nor the bandwidth's own "
                "uncertainty\n");
    std::printf("  #NUM! cells %d fitted, %d leave-one-out, %d predicted (values that are not finite, such as "
                "points with no training row within reach%s)\n",
                NumErrorCells(r.fit), NumErrorCells(r.loo), NumErrorCells(r.curve_y),
                linear ? ", or rows whose local-linear solve is flagged" : "");
    char search_time[64] = "no CV search";
    if (r.searched) std::snprintf(search_time, sizeof search_time, "CV search %.3f s (%d candidates)", trace.seconds, calls);
    std::printf("  time        %.3f s in all: %s, fit %.4f s, prediction at %d points %.4f s, band %.3f s\n", total,
                search_time, r.fit_seconds, o.points, r.predict_seconds, r.band_seconds);
}

// bandwidth.csv: one row per predictor, its bandwidth as the shortest text that reads
// back to the same double.
void WriteBandwidths(const std::filesystem::path& file, const Data& data, const std::vector<double>& bandwidths) {
    FILE* out = OpenForWriting(file);
    std::fprintf(out, "predictor,bandwidth\n");
    for (std::size_t c = 0; c < bandwidths.size(); ++c) {
        std::fprintf(out, "%s,%s\n", CsvField(data.predictors[c]).c_str(), CellText(bandwidths[c]).c_str());
    }
    CloseWritten(out, file);
}

// search.csv: the search's trace, one row per candidate in the order scored: its stage,
// its bandwidths, whether it was scored, its CV score (an empty field when unscored)
// and 1 on the chosen row.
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

// fit.csv's status of each row of the file: "omitted" (left out for a missing value),
// "flagged" (its fit or its leave-one-out fit is not a finite number: no training row
// within reach, or a flagged local-linear solve) or "ok".
std::vector<std::string> RowStatus(const RowSelection& used, const Column& fit, const Column& loo) {
    std::vector<std::string> status(static_cast<std::size_t>(used.rows), "omitted");
    for (std::size_t k = 0; k < used.used.size(); ++k)
        status[used.used[k]] = IsSheetNumber(fit[k]) && IsSheetNumber(loo[k]) ? "ok" : "flagged";
    return status;
}

// Writes the run's files into `dir`, the run's scratch folder.
void WriteResults(const std::filesystem::path& dir, const Options& o, const Data& data, const Results& r) {
    // fit.csv has a row per row of the file, the omitted ones too (no fitted values).
    std::vector<std::string> names = data.predictors;
    names.push_back(data.response);
    names.push_back("fitted");
    names.push_back("loo_fitted");
    names.push_back("lower");
    names.push_back("upper");
    std::vector<Column> columns = data.all_x;
    columns.push_back(data.all_y);
    columns.push_back(Expanded(r.fit, data.used, std::nan("")));
    columns.push_back(Expanded(r.loo, data.used, std::nan("")));
    columns.push_back(Expanded(r.fit_band.lower, data.used, std::nan("")));
    columns.push_back(Expanded(r.fit_band.upper, data.used, std::nan("")));
    // The slopes, one column per numeric predictor (a factor has none), named for it.
    const auto add_slopes = [&](std::vector<std::string>& to_names, std::vector<Column>& to_columns,
                                const std::vector<Column>& slopes, bool fitted_rows) {
        for (std::size_t c = 0; c < data.x.size(); ++c) {
            if (IsFactorColumn(data, c)) continue;
            to_names.push_back("slope_" + data.predictors[c]);
            to_columns.push_back(fitted_rows ? Expanded(slopes[c], data.used, std::nan("")) : slopes[c]);
        }
    };
    add_slopes(names, columns, r.fit_slopes, true);
    // A factor's column shows its fields as the file has them.
    ColumnTexts fit_texts(data.x.size(), nullptr);
    for (std::size_t c = 0; c < data.x.size(); ++c)
        if (IsFactorColumn(data, c)) fit_texts[c] = &data.factor_fields[c];
    WriteCsv(dir / "fit.csv", names, columns, RowStatus(data.used, r.fit, r.loo), fit_texts);
    std::vector<std::string> curve_names = {data.predictors[0], "predicted"};
    std::vector<Column> curve_columns = {r.curve_x, r.curve_y};
    if (data.x.size() == 1 && r.other.chosen >= 0) {
        curve_names.push_back(std::string("predicted_") + MethodName(OtherMethod(r.method)));
        curve_columns.push_back(r.other_curve_y);
    }

    // The other predictors' values along the curve, one column each, so that the file
    // says where it was taken.
    ColumnTexts curve_texts(curve_columns.size(), nullptr);
    std::vector<std::vector<std::string>> held_levels(data.x.size());
    for (std::size_t c = 1; c < data.x.size(); ++c) {
        curve_names.push_back(data.predictors[c]);
        curve_columns.push_back(Column(r.curve_x.size(), r.held[c - 1]));
        if (IsFactorColumn(data, c)) {
            held_levels[c].assign(r.curve_x.size(), data.factors.names[c][static_cast<std::size_t>(r.held[c - 1])]);
            curve_texts.push_back(&held_levels[c]);
        } else {
            curve_texts.push_back(nullptr);
        }
    }
    curve_names.push_back("lower");
    curve_names.push_back("upper");
    curve_columns.push_back(r.curve_band.lower);
    curve_columns.push_back(r.curve_band.upper);
    add_slopes(curve_names, curve_columns, r.curve_slopes, false);
    WriteCsv(dir / "curve.csv", curve_names, curve_columns, {}, curve_texts);

    std::vector<std::string> cv_names;
    std::vector<Column> cv_columns(data.x.size() + 1);
    for (std::size_t c = 0; c < data.x.size(); ++c) cv_names.push_back("bandwidth_" + data.predictors[c]);
    cv_names.push_back("cv_score");
    for (const Candidate& candidate : r.trace.candidates) {
        if (candidate.stage != GAVREL_STAGE_GRID) continue;
        for (std::size_t c = 0; c < candidate.bandwidths.size(); ++c) cv_columns[c].push_back(candidate.bandwidths[c]);
        cv_columns.back().push_back(candidate.score.scored ? candidate.score.value : std::nan(""));
    }
    WriteCsv(dir / "cv.csv", cv_names, cv_columns);
    WriteTrace(dir / "search.csv", data, r.trace);
    WriteBandwidths(dir / "bandwidth.csv", data, r.bandwidths);

    std::string bandwidths;
    for (std::size_t c = 0; c < data.x.size(); ++c) {
        char h[32];
        std::snprintf(h, sizeof h, "%.4g", r.bandwidths[c]);
        bandwidths += (c ? ", " : "") + (data.x.size() > 1 ? data.predictors[c] + " " : "") + h;
    }
    char title[512];
    std::snprintf(title, sizeof title, "%s: %s, n = %d, %s method, bandwidth%s %s (%s)",
                  Utf8FromPath(PathFromUtf8(o.data).filename()).c_str(), data.response.c_str(),
                  static_cast<int>(data.y.size()), MethodName(r.method), data.x.size() > 1 ? "s" : "",
                  bandwidths.c_str(), r.searched ? "leave-one-out CV" : "given");
    WritePlotScript(dir / "plot.gp", title, data, r);
}

// A run that failed once its output folder was prepared: the message and exit code of
// what failed (1 for bad data or bad input to the methods, 3 for the rest), and the
// output folder left as it was.
struct RunFailed : std::runtime_error {
    RunFailed(const std::exception& e, const std::string& folder)
        : std::runtime_error(e.what()), out(folder), code(dynamic_cast<const DataError*>(&e) || dynamic_cast<const InputError*>(&e) ? 1 : 3) {}
    std::string out;
    int code;
};

std::vector<std::string> Arguments(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(gavrel::host::Utf8(argv[i]));
    return arguments;
}

GavrelModule LoadModule(const Options& o) {
    if (!o.dll.empty()) return LoadGavrel(o.dll);
    return FindGavrel(o.workbook_given ? o.workbook_dir : ProgramFolder());
}

}  // namespace

// wmain: the arguments arrive as UTF-16 and are kept as UTF-8, so that paths and column
// names outside the code page survive; the console is told that the output is UTF-8.
int wmain(int argc, wchar_t** argv) {
    const auto start = std::chrono::steady_clock::now();
    SetConsoleOutputCP(CP_UTF8);
    try {
        const Options options = ParseOptions(Arguments(argc, argv));
        const Data data = SelectColumns(ReadCsvFile(options.data), options);
        const ScratchFolder scratch(options.out);
        try {
            const GavrelModule module = LoadModule(options);
            const Results results = Run(module, data, options);
            Report(options, module, data, results, Seconds(std::chrono::steady_clock::now() - start));
            WriteResults(scratch.path(), options, data, results);
            scratch.MoveIntoPlace();
        } catch (const std::exception& e) {
            throw RunFailed(e, options.out);
        }
        std::string names;
        for (const char* name : OutputFiles) names += std::string(names.empty() ? "" : ", ") + name;
        std::printf("  wrote       %s: %s\n", options.out.c_str(), names.c_str());
        return 0;
    } catch (const RunFailed& e) {
        std::fprintf(stderr, "gavrel_demo: %s\n", e.what());
        std::fprintf(stderr, "gavrel_demo: nothing was written; the results in '%s', if any, are as they were\n",
                     e.out.c_str());
        return e.code;
    } catch (const UsageError& e) {
        if (*e.what()) std::fprintf(stderr, "gavrel_demo: %s\n\n", e.what());
        std::fputs(Usage, stderr);
        return *e.what() ? 2 : 0;
    } catch (const DataError& e) {
        std::fprintf(stderr, "gavrel_demo: %s\n", e.what());
        return 1;
    } catch (const InputError& e) {
        std::fprintf(stderr, "gavrel_demo: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gavrel_demo: %s\n", e.what());
        return 3;
    }
}
