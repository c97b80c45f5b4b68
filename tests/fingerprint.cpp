// Fitted values of the fingerprint data set, bit for bit, for comparing builds.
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

std::vector<std::string> LinesOn(const gavrel::fingerprint::DataSet& data, const gavrel::RunOptions& run) {
    return gavrel::fingerprint::Lines(gavrel::FitInSample(data.x, data.y, data.h, run),
                                      gavrel::FitLeaveOneOut(data.x, data.y, data.h, run),
                                      gavrel::PredictAt(data.x, data.y, data.h, data.points, run));
}

}  // namespace

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 2 && !write) {
        std::fprintf(stderr, "usage: fingerprint [--write] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const auto data = gavrel::fingerprint::MakeDataSet();
    const gavrel::RunOptions scalar{gavrel::KernelPath::Scalar, 0};
    if (write) {
        FILE* f = std::fopen(path, "w");
        if (!f) return 2;
        const std::vector<std::string> lines = LinesOn(data, scalar);
        for (const std::string& line : lines) std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
        std::printf("wrote %zu values to %s\n", lines.size(), path);
        return 0;
    }
    int result = 0;
    for (const gavrel::RunOptions& run : {scalar, gavrel::FastestRunOptions(data.x.cols)}) {
        std::printf("%s: ", gavrel::KernelPathName(run.path));
        const int compared = gavrel::fingerprint::CompareWithFile(LinesOn(data, run), path);
        if (compared > result) result = compared;
    }
    return result;
}
