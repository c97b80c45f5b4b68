// Fitted values of the fingerprint data sets, bit for bit, for comparing builds.
//
//   fingerprint EXPECTED.txt          compare the scalar path and the fastest path this
//                                     CPU runs with the committed bits
//   fingerprint --write EXPECTED.txt  regenerate them from the scalar path (only after
//                                     an intended change)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint_data.hpp"
#include "regression.hpp"

namespace {

using gavrel::RunOptions;
using gavrel::fingerprint::DataSet;

// Every set's lines on the scalar path, or (fastest) on the path and store that the
// estimators without RunOptions use.
std::vector<std::string> LinesOn(const std::vector<DataSet>& sets, bool fastest) {
    std::vector<std::string> lines;
    for (const DataSet& data : sets) {
        const RunOptions run = fastest ? gavrel::FastestRunOptions(data.x.cols) : RunOptions{gavrel::KernelPath::Scalar, 0};
        const std::vector<std::string> more = gavrel::fingerprint::Lines(
            data, gavrel::FitInSample(data.x, data.y, data.h, run), gavrel::FitLeaveOneOut(data.x, data.y, data.h, run),
            gavrel::PredictAt(data.x, data.y, data.h, data.points, run));
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 2 && !write) {
        std::fprintf(stderr, "usage: fingerprint [--write] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const std::vector<DataSet> sets = gavrel::fingerprint::MakeDataSets();
    if (write) {
        FILE* f = std::fopen(path, "w");
        if (!f) return 2;
        for (const std::string& line : gavrel::fingerprint::HeaderLines()) std::fprintf(f, "%s\n", line.c_str());
        const std::vector<std::string> lines = LinesOn(sets, false);
        for (const std::string& line : lines) std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
        std::printf("wrote %zu values to %s\n", lines.size(), path);
        return 0;
    }
    int result = 0;
    for (const bool fastest : {false, true}) {
        std::printf("%s: ", fastest ? gavrel::KernelPathName(gavrel::FastestPath()) : "scalar");
        const int compared = gavrel::fingerprint::CompareWithFile(LinesOn(sets, fastest), path);
        if (compared > result) result = compared;
    }
    return result;
}
