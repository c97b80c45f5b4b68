// What several response columns cost in one fit, against one column: the price of the
// local-linear method's derived columns (4 at d = 1, 13 at d = 3), which one call fits
// with the weights computed once per row. On the bundled mcycle (n = 133, d = 1) and
// quakes (n = 1000, d = 3) at the local-linear CV bandwidths, both fits, on the core;
// in the Windows builds, with --dll, also through Gavrel.dll's exports, called as a host
// calls them (tables built once, outside the timing; each call's result is cleared).
// Each call repeats until SECONDS have passed (0.5 unless given), the fastest kept.
//
//   gavrel_bench_columns [--dll PATH] [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "csv_table.hpp"
#include "local_linear.hpp"
#include "regression.hpp"
#ifdef _WIN32
#include "module.hpp"
#include "table.hpp"
#endif

namespace {

using namespace gavrel;
using namespace gavrel::demo;
using namespace gavrel::method;
using Clock = std::chrono::steady_clock;

struct Set {
    const char* file;
    const char* response;
    std::vector<std::string> predictors;
    std::vector<double> bandwidths;
};

double FastestSeconds(const std::function<void()>& call, double min_seconds) {
    call();  // warm-up
    double best = 1e300, total = 0;
    while (total < min_seconds) {
        const Clock::time_point start = Clock::now();
        call();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dll;
    double min_seconds = 0.5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dll") == 0 && i + 1 < argc) dll = argv[++i];
        else min_seconds = std::atof(argv[i]);
    }
    const Set sets[] = {
        {"mcycle.csv", "accel", {"times"}, {1.4758}},
        {"quakes.csv", "mag", {"lat", "long", "depth"}, {1.569, 1.836, 112.1}},
    };
#ifdef _WIN32
    host::Module module;
    if (!dll.empty() && !host::LoadModule(dll.c_str(), module)) return 2;
#else
    if (!dll.empty()) {
        std::fprintf(stderr, "--dll needs a Windows build\n");
        return 2;
    }
#endif

    std::printf("%-12s %-14s %-6s %8s %12s %10s\n", "data", "fit", "via", "columns", "ms/call", "vs 1 col");
    for (const Set& set : sets) {
        const CsvTable table = ReadCsvFile(std::string(GAVREL_DATA_DIR) + "/" + set.file);
        std::vector<int> x_columns;
        for (const auto& name : set.predictors) x_columns.push_back(ColumnIndex(table, name));
        const std::vector<Column> x = NumericColumns(table, x_columns);
        const Column y = NumericColumns(table, {ColumnIndex(table, set.response)})[0];
        const std::vector<Column> derived = DerivedColumns(x, y).derived;
        const KernelInput scaled = ScaleForBandwidths(x, set.bandwidths);
        const double h = scaled.bandwidth;
        const Matrix xm = MatrixOf(scaled.columns);
        const Matrix one = MatrixOf({derived[0]}), all = MatrixOf(derived);

        for (const bool leave_one_out : {false, true}) {
            const char* fit = leave_one_out ? "leave-one-out" : "in-sample";
            double single = 0;
            for (const Matrix* responses : {&one, &all}) {
                const double s = FastestSeconds(
                    [&] {
                        volatile double sink = leave_one_out ? FitLeaveOneOut(xm, *responses, h).at(0, 0)
                                                             : FitInSample(xm, *responses, h).at(0, 0);
                        (void)sink;
                    },
                    min_seconds);
                if (responses == &one) single = s;
                std::printf("%-12s %-14s %-6s %8d %12.3f %10.2f\n", set.file, fit, "core", responses->cols, s * 1e3,
                            s / single);
                std::fflush(stdout);
            }
#ifdef _WIN32
            if (dll.empty()) continue;
            using host::OwnedVariant;
            const OwnedVariant predictors(host::Table(scaled)), y_table(host::Table({derived[0]})),
                derived_table(host::Table(derived));
            const auto export_fn = leave_one_out ? module.gavrel_cross : module.gavrel;
            {
                // The module's weighted means are the core's, bit for bit.
                const std::vector<Column> means =
                    method::ColumnsOf(host::ValuesOf(host::Call(export_fn, derived_table.v, predictors.v, h), fit));
                const Matrix core = leave_one_out ? FitLeaveOneOut(xm, all, h) : FitInSample(xm, all, h);
                for (std::int32_t c = 0; c < core.cols; ++c) {
                    for (std::int32_t r = 0; r < core.rows; ++r) {
                        if (std::memcmp(&means.at(c).at(r), &core.values[core.Offset(r, c)], sizeof(double)) != 0) {
                            std::fprintf(stderr, "%s %s: the module's mean (%d, %d) differs from the core's\n",
                                         set.file, fit, r, c);
                            return 1;
                        }
                    }
                }
            }
            for (const OwnedVariant* responses : {&y_table, &derived_table}) {
                const double s = FastestSeconds(
                    [&] {
                        OwnedVariant result;
                        export_fn(&result.v, responses->v, predictors.v, h);
                    },
                    min_seconds);
                if (responses == &y_table) single = s;
                std::printf("%-12s %-14s %-6s %8d %12.3f %10.2f\n", set.file, fit, "dll",
                            responses == &y_table ? 1 : static_cast<int>(derived.size()), s * 1e3, s / single);
                std::fflush(stdout);
            }
#endif
        }
    }
    return 0;
}
