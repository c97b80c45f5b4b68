// gavrel_demo: kernel regression on a CSV file through Gavrel.dll and GavrelMethods.dll,
// called as a spreadsheet host calls them.
//
//   gavrel_demo --data FILE [--response NAME] [--predictors NAME[,NAME...]] [--out DIR]
//               [--factors NAME[,NAME...]] [--method constant|linear] [--grid-size N] [--lower H] [--upper H]
//               [--per-column | --common] [--points N] [--threads N] [--along NAME]
//               [--predict-at FILE] [--missing error|omit] [--bandwidth H[,H...]] [--level L]
//               [--replicates B] [--seed S] [--dll FILE | --workbook-dir PATH] [--quiet]
//
// It chooses the bandwidths by leave-one-out cross-validation (GavrelMethodBandwidth,
// with its trace), or takes them from --bandwidth, fits every row (the constant method:
// Gavrel, with the tables passed as Range-like objects; the linear one: GavrelMethodFit),
// takes the leave-one-out fit (GavrelMethodLooFit), predicts on a fine grid along one
// predictor (GavrelVali or GavrelMethodPredict) and at --predict-at's points, takes the
// slopes (GavrelMethodSlope) and the pointwise band (GavrelMethodBand) at the rows and
// the points, prints a summary and writes fit.csv, curve.csv, cv.csv, search.csv,
// bandwidth.csv, run.txt and plot.gp (a gnuplot script drawing plot.png) to DIR. The
// method is Nadaraya-Watson's weighted mean (constant) or the local-linear fit (linear);
// with one predictor the curve of the other method, at its own CV bandwidth, is drawn
// beside it. A value that is not a finite number is an empty field, which other tools
// read as missing. The arithmetic is the modules'; the demo reads, calls and writes. A search
// estimated, from its first candidate, at over 2 s prints that estimate and its progress
// on stderr (not with --quiet).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <io.h>
#include <string>
#include <vector>

#include "advice.hpp"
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
#include "output_files.hpp"
#include "plot_script.hpp"
#include "results.hpp"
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
// The run's own records, not the method library's of the same names.
using gavrel::demo::Candidate;
using gavrel::demo::Trace;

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
    bool quiet = false;  // no estimate or progress of a long search
    std::string along;       // the predictor the curve runs along; empty: the first
    std::string predict_at;  // a CSV file of points to predict at; empty: none
    MissingValues missing = MissingValues::Error;  // rows with an empty or NA field: refused or left out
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
    "                   [--dll FILE | --workbook-dir PATH] [--quiet] [--along NAME] [--predict-at FILE]\n"
    "                   [--missing error|omit] [--bandwidth H[,H...]] [--level L] [--replicates B]\n"
    "                   [--seed S]\n"
    "  --data FILE        CSV file with a header row of column names\n"
    "  --response NAME    column to predict (default: the last column)\n"
    "  --predictors LIST  comma-separated predictor columns (default: the first column)\n"
    "  --out DIR          folder for the results (default: out/<name of the data file>, with\n"
    "                     -linear for the linear method and -x64 for the 64-bit module, in the\n"
    "                     current folder)\n"
    "  --factors LIST     predictors whose fields are levels (text compared exactly), not numbers;\n"
    "                     the first predictor and --along's stay numeric\n"
    "  --method M         (in any case) constant (the default): Nadaraya-Watson, a weighted mean at each point;\n"
    "                     linear: a weighted least-squares line at each point (local-linear,\n"
    "                     up to 10 predictors), less biased at the edges and on slopes\n"
    "  --grid-size N      grid of bandwidths scored by cross-validation, 2 to 10000 (default 30)\n"
    "  --lower H, --upper H  the grid's range for the first predictor (default: from its spread)\n"
    "  --per-column       refine each predictor's bandwidth on its own (the default)\n"
    "  --common           keep the grid's ratios between the predictors' bandwidths: refine\n"
    "                     only their common factor (for predictors in the same units)\n"
    "  --points N         prediction points of the curve (default 400)\n"
    "  --along NAME       the predictor the curve runs along, the others at their medians\n"
    "                     (default: the first predictor)\n"
    "  --predict-at FILE  predict at the rows of a CSV file whose columns name the predictors\n"
    "                     (other columns are ignored), into predicted.csv with the band and the\n"
    "                     slopes there\n"
    "  --threads N        threads of each leave-one-out fit, 1 to 64 (default: the machine's\n"
    "                     logical processors, at most 8); every count gives the same results\n"
    "  --missing M        (in any case) error (the default): an empty, NA or #N/A field in a chosen\n"
    "                     column ends the run; omit: rows with one are left out (fit.csv marks them\n"
    "                     omitted; predicted.csv's points with one get empty fields)\n"
    "  --bandwidth LIST   fit at these bandwidths, one for every predictor or one per predictor,\n"
    "                     comma-separated, instead of searching for them (no CV panel in the plot);\n"
    "                     with factors one per predictor, a factor's its rho (above 0, at most 1)\n"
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

// A word option in any case, as the worksheet functions take it: "Linear" is "linear".
std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

Method MethodOption(const std::string& text) {
    const std::string lower = LowerCase(text);
    if (lower == "constant") return Method::Constant;
    if (lower == "linear") return Method::Linear;
    throw UsageError("--method is constant or linear, not '" + text + "'");
}

MissingValues MissingOption(const std::string& text) {
    const std::string lower = LowerCase(text);
    if (lower == "error") return MissingValues::Error;
    if (lower == "omit") return MissingValues::Omit;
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
        else if (arg == "--along") o.along = value;
        else if (arg == "--predict-at") o.predict_at = value;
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
    if (o.out.empty()) o.out = DefaultOutFolder(o.data, MethodName(o.method), sizeof(void*) == 8 ? "x64" : "x86");
    return o;
}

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
    const auto is_factor = [&](std::size_t k) {
        return std::find(factor_positions.begin(), factor_positions.end(), static_cast<int>(k)) !=
               factor_positions.end();
    };
    if (is_factor(0))
        throw DataError("the first predictor, whose bandwidths the grid spans, must be numeric, not a factor");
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
    const std::string constant = ConstantResponseMessage(data.response, data.y);
    if (!constant.empty()) throw DataError(constant);
    data.notes = table.notes;
    data.along = 0;
    if (!o.along.empty()) {
        const auto along = std::find(data.predictors.begin(), data.predictors.end(), o.along);
        if (along == data.predictors.end()) {
            std::string names;
            for (const auto& name : data.predictors) names += (names.empty() ? "" : ", ") + name;
            throw DataError("--along " + o.along + " is not one of the predictors (" + names + ")");
        }
        data.along = static_cast<int>(along - data.predictors.begin());
        if (data.IsFactor(data.along))
            throw DataError("--along " + o.along + " is a factor: the curve runs along a number");
    }
    return data;
}

// The rows of --predict-at's file as points into data.predict_at (one column per
// predictor, found by name) and data.predict_at_used; DataError naming a predictor the
// file lacks, or a field of a numeric predictor that is not a number. Under --missing omit a row with a
// missing field is left out of the calls (NaN in its place), as the data's rows are.
void ReadPredictionPoints(const std::string& file, MissingValues missing_values, Data& data) {
    const CsvTable table = ReadCsvFile(file);
    std::vector<int> columns;
    for (const std::string& name : data.predictors) {
        const auto found = std::find(table.names.begin(), table.names.end(), name);
        if (found == table.names.end()) {
            std::string known;
            for (const auto& n : table.names) known += (known.empty() ? "" : ", ") + n;
            throw DataError("--predict-at " + file + " has no column for predictor '" + name + "'; its columns are: " +
                            known);
        }
        columns.push_back(static_cast<int>(found - table.names.begin()));
    }
    CsvTable used = table;
    used.rows.resize(RowsBeforeTrailingBlanks(table, columns));
    if (used.rows.empty()) throw DataError("--predict-at " + file + " has no rows to predict at");
    std::vector<bool> missing(used.rows.size());
    std::vector<bool>* marks = missing_values == MissingValues::Omit ? &missing : nullptr;
    // A factor's fields are levels among the data's (UnseenLevel for another), kept as
    // they stand for the module and predicted.csv.
    data.predict_at.assign(columns.size(), Column(used.rows.size()));
    data.predict_at_fields.assign(columns.size(), {});
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!data.IsFactor(c)) {
            data.predict_at[c] = NumericColumns(used, {columns[c]}, marks)[0];
            continue;
        }
        MarkMissingLevels(used, columns[c], marks);
        for (const auto& row : used.rows) data.predict_at_fields[c].push_back(row[columns[c]]);
        data.predict_at[c] = CodesAmong(data.factors.names[c], data.predict_at_fields[c]);
    }
    data.predict_at_used = RowsWithout(missing);
    if (data.predict_at_used.used_count() == 0)
        throw DataError("--predict-at " + file + " has no row without a missing value to predict at");
}

double Median(Column v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- The search, through GavrelMethods.dll ------------------------------------------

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

// The CV score by `method` at the bandwidths h (GavrelMethodCvScore), for bandwidths
// that were given rather than searched and for the profiles; unscored when the module
// gives no finite number.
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

// Points of each predictor's CV profile besides the chosen bandwidth, spaced evenly in
// the logarithm from below the grid's lowest factor of its spread to above its highest.
constexpr int ProfilePointsPerPredictor = 14;

// The CV score along each numeric predictor's bandwidth, the others at the chosen ones:
// the chosen point (its score known) and ProfilePointsPerPredictor more, in increasing
// order. A factor's rho has no spread to share that axis: it has no profile.
std::vector<ProfilePoint> Profile(const GavrelModule& module, const Data& data, const Results& r, const Options& o) {
    std::vector<ProfilePoint> profile;
    const int d = static_cast<int>(data.x.size());
    for (int c = 0; c < d; ++c) {
        if (data.IsFactor(c)) continue;
        const double at = r.bandwidths[c] / r.spreads[c];
        const double low = std::min(r.factors.front(), at / 4), high = std::max(r.factors.back(), at * 4);
        std::vector<double> spreads;
        for (int k = 0; k < ProfilePointsPerPredictor; ++k) {
            spreads.push_back(low * std::pow(high / low, k / (ProfilePointsPerPredictor - 1.0)));
        }
        spreads.insert(std::upper_bound(spreads.begin(), spreads.end(), at), at);
        for (double f : spreads) {
            std::vector<double> h = r.bandwidths;
            const bool chosen = f == at;
            if (!chosen) h[c] = f * r.spreads[c];
            profile.push_back({c, h[c], chosen ? r.score : CvScoreBy(module, r.method, data, h, o)});
        }
    }
    return profile;
}

// The prediction by `method` at `points` (d columns) with the bandwidths h: GavrelVali on
// the predictors and points scaled for the bandwidths (constant), or GavrelMethodPredict
// (linear, or with factors, whose columns' `fields` (per predictor, each point's) are
// passed where given; a point whose level the data lack has NaN).
Column PredictBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                 const std::vector<Column>& points, const std::vector<std::vector<std::string>>* fields = nullptr) {
    const OwnedVariant y(Table({data.y}));
    if (method == Method::Linear || HasFactors(data.factors.levels)) {
        const OwnedVariant x(PredictorsTable(data.x, data.factors)), p(PredictorsTable(points, data.factors, fields)),
            bandwidths(BandwidthRow(h)), options(MethodOptions(method, data));
        return ColumnsOf(gavrel::host::ValuesOf(gavrel::host::MethodPredict(module.modules.methods, y.v, x.v,
                                                                            bandwidths.v, p.v, options.v),
                                                "GavrelMethodPredict"))
            .at(0);
    }
    const KernelInput training = ScaleForBandwidths(data.x, h);
    const OwnedVariant x(Table(training.columns)),
        p(Table(ScaleForBandwidths(points, h, SpreadScales(data.x)).columns));
    return CallColumn("GavrelVali", module.modules.gavrel.gavrel_vali, y.v, x.v, training.bandwidth, p.v);
}

// The slopes by `method` at the bandwidths h (GavrelMethodSlope), one column per
// predictor (a factor's has none: NaN): at the training rows when `points` is null, else
// at the points (a factor's `fields` as for PredictBy).
std::vector<Column> SlopesBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                             const std::vector<Column>* points,
                             const std::vector<std::vector<std::string>>* fields = nullptr) {
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)), bandwidths(BandwidthRow(h)),
        options(MethodOptions(method, data)),
        p(points != nullptr ? PredictorsTable(*points, data.factors, fields) : VARIANT{});
    return ColumnsOf(gavrel::host::ValuesOf(
        gavrel::host::MethodSlope(module.modules.methods, y.v, x.v, bandwidths.v, p.v, options.v),
        "GavrelMethodSlope"));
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
// or at `points` (d columns) when given (a factor's `fields` as for PredictBy).
BandColumns BandBy(const GavrelModule& module, Method method, const Data& data, const std::vector<double>& h,
                   const std::vector<Column>* points, const Options& o,
                   const std::vector<std::vector<std::string>>* fields = nullptr) {
    const OwnedVariant y(Table({data.y})), x(PredictorsTable(data.x, data.factors)), bandwidths(BandwidthRow(h)),
        p(points ? PredictorsTable(*points, data.factors, fields) : VARIANT{}),
        options(BandCallOptions(method, o, data));
    const std::vector<Column> bounds = ColumnsOf(gavrel::host::ValuesOf(
        gavrel::host::MethodBand(module.modules.methods, y.v, x.v, bandwidths.v, p.v, options.v), "GavrelMethodBand"));
    if (bounds.size() != 2) throw gavrel::host::CallError("GavrelMethodBand returned a band of another width");
    return {bounds[0], bounds[1]};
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
        if (data.IsFactor(c) && given[c] > 1) {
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
    trace.candidates.push_back(Candidate{GivenStage, h, score.scored ? GAVREL_CANDIDATE_SCORED : GAVREL_CANDIDATE_UNSCORED, score});
    trace.chosen = score.scored ? 0 : -1;
    return trace;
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
    // The grid's ends are the first predictor's bandwidths (a number); its rule counts the
    // numeric predictors, as the search's does.
    const int numeric = static_cast<int>(NumericPredictors(data.x, data.factors.levels).size());
    const FactorRange range = GridRange(n, numeric, r.spreads[0], o.lower, o.upper);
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
        const KernelInput input = ScaleForBandwidths(data.x, r.bandwidths);
        r.fit = FitWithRanges(module, {data.y}, input.columns, input.bandwidth).at(0);
    }
    r.fit_seconds = Seconds(Clock::now() - fit_start);
    r.loo = LeaveOneOutFit(module, o.method, data, r.bandwidths, o);
    r.fit_slopes = SlopesBy(module, o.method, data, r.bandwidths, nullptr);

    // Prediction along one predictor (--along), the others held at their medians (a
    // factor at its most frequent level).
    const int along = data.along;
    const auto [low, high] = std::minmax_element(data.x[along].begin(), data.x[along].end());
    std::vector<Column> points(d, Column(o.points));
    for (int c = 0; c < d; ++c) {
        if (c == along) continue;
        std::fill(points[c].begin(), points[c].end(),
                  data.IsFactor(c) ? MostFrequentLevel(data.x[c], data.factors.levels[c]) : Median(data.x[c]));
    }
    for (int k = 0; k < o.points; ++k) points[along][k] = *low + (*high - *low) * k / (o.points - 1);
    const auto predict_start = Clock::now();
    r.curve_y = PredictBy(module, o.method, data, r.bandwidths, points);
    r.predict_seconds = Seconds(Clock::now() - predict_start);
    r.curve_x = points[along];
    for (int c = 0; c < d; ++c) {
        if (c != along) r.held.push_back(points[c][0]);
    }
    r.curve_slopes = SlopesBy(module, o.method, data, r.bandwidths, &points);
    const auto band_start = Clock::now();
    r.fit_band = BandBy(module, o.method, data, r.bandwidths, nullptr, o);
    r.curve_band = BandBy(module, o.method, data, r.bandwidths, &points, o);
    r.band_seconds = Seconds(Clock::now() - band_start);
    r.band_level = o.level > 0 ? o.level : DefaultBandLevel;

    // At --predict-at's points: the prediction, its band and the slopes, at the points
    // without a missing value (NaN at the others).
    if (!data.predict_at.empty()) {
        const std::vector<Column> at = Compacted(data.predict_at, data.predict_at_used);
        std::vector<std::vector<std::string>> fields(data.predict_at_fields.size());
        for (std::size_t c = 0; c < fields.size(); ++c)
            for (std::int32_t row : data.predict_at_used.used)
                if (!data.predict_at_fields[c].empty()) fields[c].push_back(data.predict_at_fields[c][row]);
        const auto expanded = [&](const Column& v) { return Expanded(v, data.predict_at_used, std::nan("")); };
        r.predicted = expanded(PredictBy(module, o.method, data, r.bandwidths, at, &fields));
        const BandColumns band = BandBy(module, o.method, data, r.bandwidths, &at, o, &fields);
        r.predicted_band = {expanded(band.lower), expanded(band.upper)};
        for (const Column& slope : SlopesBy(module, o.method, data, r.bandwidths, &at, &fields))
            r.predicted_slopes.push_back(expanded(slope));
        // Each point whose level of a factor the data lack, named with that level.
        for (int k : UnseenRows(at, data.factors.levels)) {
            for (std::size_t c = 0; c < at.size(); ++c) {
                const double code = at[c][k];
                if (!data.IsFactor(c) || (code >= 0 && code < data.factors.levels[c])) continue;
                r.unseen_points.push_back("point " + std::to_string(data.predict_at_used.used[k] + 1) + ": " +
                                          UnseenLevelMessage(data.predictors[c], fields[c][k], data.factors.names[c]));
            }
        }
    }
    // The profiles through the chosen bandwidths belong to a search; given bandwidths
    // have none.
    if (d > 1 && r.searched) {
        const auto profile_start = Clock::now();
        r.profile = Profile(module, data, r, o);
        r.profile_seconds = Seconds(Clock::now() - profile_start);
    }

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
    for (const std::string& note : data.notes) std::printf("              note: %s\n", note.c_str());
    if (o.missing == MissingValues::Omit) {
        std::printf("  omitted     %d of the %d rows, each with a missing value (an empty, NA or #N/A field) in the "
                    "chosen columns; fit.csv marks them omitted\n",
                    data.used.omitted_count(), data.used.rows);
        if (data.predict_at_used.omitted_count() > 0) {
            std::printf("              and %d of the %d points of --predict-at (predicted.csv marks them omitted)\n",
                        data.predict_at_used.omitted_count(), data.predict_at_used.rows);
        }
    }
    const int numeric = static_cast<int>(NumericPredictors(data.x, data.factors.levels).size());
    if (linear) {
        std::printf("  method      linear: a weighted least-squares line at each point, from the weighted means of "
                    "%d derived columns\n",
                    DerivedColumnCount(numeric));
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
    for (int c = 0; c < d; ++c) {
        if (!data.IsFactor(c)) continue;
        std::printf("  factor      %s\n",
                    FactorSummary(data.predictors[c], data.factors.names[c], r.bandwidths[c]).c_str());
    }
    if (linear) {
        for (int c = 0; c < d; ++c) {
            if (data.IsFactor(c) || !LinearInColumn(r.bandwidths[c], r.spreads[c])) continue;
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
    }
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
    if (!r.profile.empty()) {
        std::printf("              %d more CV scores (GavrelMethodCvScore) for the plot's profiles along each "
                    "numeric predictor's bandwidth, the others as chosen (profile.csv), %.3f s\n",
                    static_cast<int>(r.profile.size()) - numeric, r.profile_seconds);
    }
    // The in-sample figures decide between the notes on a grid's end: data that look
    // noise-free get the note on interpolation instead of a wider range.
    double response_squares = 0;
    for (double v : data.y) response_squares += (v - mean) * (v - mean);
    const double in_sample_rmse = std::sqrt(fit_sse / fitted);
    if (r.searched && (grid_best == 0 || grid_best + 1 == grid_size)) {
        const bool lower_end = grid_best == 0;
        const bool noise_free = LooksNoiseFree(lower_end, in_sample_rmse, std::sqrt(response_squares / (n - 1)));
        for (const std::string& line : noise_free ? NoiseFreeNote(in_sample_rmse) : GridEndNote(lower_end)) {
            std::printf("              %s\n", line.c_str());
        }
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
                100 * r.band_level, replicates, o.seed >= 0 ? o.seed : static_cast<double>(DefaultBandSeed),
                widths ? width / widths : std::nan(""), r.band_seconds, o.points,
                linear ? replicates * (1 + numeric) : replicates);
    std::printf("              for the curve smoothed at this bandwidth: not its bias, nor the bandwidth's own "
                "uncertainty\n");
    std::printf("  not finite  %d fitted, %d leave-one-out, %d predicted%s (empty fields in the CSV files, #NUM! "
                "in the sheet: points with no training row within reach%s)\n",
                NumErrorCells(r.fit), NumErrorCells(r.loo), NumErrorCells(r.curve_y),
                data.predict_at.empty()
                    ? ""
                    : (", " + std::to_string(NumErrorCells(Compacted(r.predicted, data.predict_at_used))) +
                       " at --predict-at")
                          .c_str(),
                linear ? ", or rows whose local-linear solve is flagged" : "");
    for (const std::string& note : r.unseen_points) std::printf("  note        %s\n", note.c_str());
    char search_time[64] = "no CV search";
    if (r.searched) std::snprintf(search_time, sizeof search_time, "CV search %.3f s (%d candidates)", trace.seconds, calls);
    std::printf("  time        %.3f s in all: %s, fit %.4f s, prediction at %d points %.4f s, band %.3f s\n", total,
                search_time, r.fit_seconds, o.points, r.predict_seconds, r.band_seconds);
}

// Writes the run's files into `dir`, the run's scratch folder.
void WriteResults(const std::filesystem::path& dir, const Options& o, const Data& data, const Results& r) {
    // The band and the slopes, one column per numeric predictor (a factor has none) named
    // for it, after a file's other columns.
    const auto add_band_and_slopes = [&](std::vector<std::string>& to_names, std::vector<Column>& to_columns,
                                         const BandColumns& band, const std::vector<Column>& slopes) {
        to_names.push_back("lower");
        to_names.push_back("upper");
        to_columns.push_back(band.lower);
        to_columns.push_back(band.upper);
        for (std::size_t c = 0; c < data.x.size(); ++c) {
            if (data.IsFactor(c)) continue;
            to_names.push_back("slope_" + data.predictors[c]);
            to_columns.push_back(slopes[c]);
        }
    };
    // fit.csv has a row per row of the file, the omitted ones too (no fitted values).
    const auto at_every_row = [&](const Column& v) { return Expanded(v, data.used, std::nan("")); };
    std::vector<std::string> names = data.predictors;
    names.push_back(data.response);
    names.push_back("fitted");
    names.push_back("loo_fitted");
    std::vector<Column> columns = data.all_x;
    columns.push_back(data.all_y);
    columns.push_back(at_every_row(r.fit));
    columns.push_back(at_every_row(r.loo));
    std::vector<Column> fit_slopes;
    for (const Column& slope : r.fit_slopes) fit_slopes.push_back(at_every_row(slope));
    add_band_and_slopes(names, columns, {at_every_row(r.fit_band.lower), at_every_row(r.fit_band.upper)}, fit_slopes);
    // A factor's column shows its fields as the file has them.
    ColumnTexts fit_texts(data.x.size(), nullptr);
    for (std::size_t c = 0; c < data.x.size(); ++c)
        if (data.IsFactor(c)) fit_texts[c] = &data.factor_fields[c];
    WriteCsv(dir / "fit.csv", names, columns, RowStatus(data.used, {&r.fit, &r.loo}), fit_texts);
    std::vector<std::string> curve_names = {data.predictors[data.along], "predicted"};
    std::vector<Column> curve_columns = {r.curve_x, r.curve_y};
    if (data.x.size() == 1 && r.other.chosen >= 0) {
        curve_names.push_back(std::string("predicted_") + MethodName(OtherMethod(r.method)));
        curve_columns.push_back(r.other_curve_y);
    }
    // The other predictors' values along the curve, one column each, so that the file
    // says where it was taken (a factor's level as its text).
    ColumnTexts curve_texts(curve_columns.size(), nullptr);
    std::vector<std::vector<std::string>> held_levels(data.x.size());
    for (std::size_t c = 0, k = 0; c < data.x.size(); ++c) {
        if (static_cast<int>(c) == data.along) continue;
        const double held = r.held[k++];
        curve_names.push_back(data.predictors[c]);
        curve_columns.push_back(Column(r.curve_x.size(), held));
        if (data.IsFactor(c))
            held_levels[c].assign(r.curve_x.size(), data.factors.names[c][static_cast<std::size_t>(held)]);
        curve_texts.push_back(data.IsFactor(c) ? &held_levels[c] : nullptr);
    }
    add_band_and_slopes(curve_names, curve_columns, r.curve_band, r.curve_slopes);
    WriteCsv(dir / "curve.csv", curve_names, curve_columns, {}, curve_texts);

    // predicted.csv: --predict-at's points, one column per predictor, the prediction, its
    // band and the slopes there, and each point's status.
    if (!data.predict_at.empty()) {
        std::vector<std::string> predicted_names = data.predictors;
        std::vector<Column> predicted_columns = data.predict_at;
        predicted_names.push_back("predicted");
        predicted_columns.push_back(r.predicted);
        add_band_and_slopes(predicted_names, predicted_columns, r.predicted_band, r.predicted_slopes);
        const Column predicted = Compacted(r.predicted, data.predict_at_used);
        ColumnTexts predicted_texts(data.x.size(), nullptr);
        for (std::size_t c = 0; c < data.x.size(); ++c)
            if (data.IsFactor(c)) predicted_texts[c] = &data.predict_at_fields[c];
        WriteCsv(dir / "predicted.csv", predicted_names, predicted_columns,
                 RowStatus(data.predict_at_used, {&predicted}), predicted_texts);
    }
    WriteRunRecord(dir / RunRecordFile, RunRecordOf(o.data, MethodName(r.method)));
    if (!r.profile.empty()) WriteProfile(dir / "profile.csv", data, r);

    // cv.csv: the grid's candidates; given bandwidths have no grid.
    if (r.searched) {
        std::vector<std::string> cv_names;
        std::vector<Column> cv_columns(data.x.size() + 1);
        for (std::size_t c = 0; c < data.x.size(); ++c) cv_names.push_back("bandwidth_" + data.predictors[c]);
        cv_names.push_back("cv_score");
        for (const Candidate& candidate : r.trace.candidates) {
            if (candidate.stage != GAVREL_STAGE_GRID) continue;
            for (std::size_t c = 0; c < candidate.bandwidths.size(); ++c)
                cv_columns[c].push_back(candidate.bandwidths[c]);
            cv_columns.back().push_back(candidate.score.scored ? candidate.score.value : std::nan(""));
        }
        WriteCsv(dir / "cv.csv", cv_names, cv_columns);
    }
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
    names.push_back("status");  // WriteCsv's last column of fit.csv
    WritePlotScript(dir / "plot.gp", title, data, r, {names, curve_names});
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
        Data data = SelectColumns(ReadCsvFile(options.data), options);
        if (!options.predict_at.empty()) ReadPredictionPoints(options.predict_at, options.missing, data);
        const ScratchFolder scratch(options.out);
        const std::string replaced = ReplacedRun(options.out, RunRecordOf(options.data, MethodName(options.method)));
        try {
            const GavrelModule module = LoadModule(options);
            const Results results = Run(module, data, options);
            Report(options, module, data, results, Seconds(std::chrono::steady_clock::now() - start));
            WriteResults(scratch.path(), options, data, results);
            scratch.MoveIntoPlace();
        } catch (const std::exception& e) {
            throw RunFailed(e, options.out);
        }
        if (!replaced.empty()) {
            std::printf("  replaced    the results in %s of a run on %s (give --out DIR to keep both)\n",
                        options.out.c_str(), replaced.c_str());
        }
        std::string names;
        for (const char* name : OutputFiles) {
            if (!std::filesystem::exists(PathFromUtf8(options.out) / name)) continue;
            names += std::string(names.empty() ? "" : ", ") + name;
        }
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
