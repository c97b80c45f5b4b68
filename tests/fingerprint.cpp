// Fitted values of the fingerprint data set, bit for bit, for comparing builds.
//
//   fingerprint EXPECTED.txt          compare with the committed bits
//   fingerprint --write EXPECTED.txt  regenerate them (only after an intended change)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fingerprint_data.hpp"
#include "regression.hpp"

int main(int argc, char** argv) {
    const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
    if (argc != 2 && !write) {
        std::fprintf(stderr, "usage: fingerprint [--write] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    const auto data = gavrel::fingerprint::MakeDataSet();
    const std::vector<std::string> lines =
        gavrel::fingerprint::Lines(gavrel::FitInSample(data.x, data.y, data.h),
                                   gavrel::FitLeaveOneOut(data.x, data.y, data.h),
                                   gavrel::PredictAt(data.x, data.y, data.h, data.points));
    if (write) {
        FILE* f = std::fopen(path, "w");
        if (!f) return 2;
        for (const std::string& line : lines) std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
        std::printf("wrote %zu values to %s\n", lines.size(), path);
        return 0;
    }
    return gavrel::fingerprint::CompareWithFile(lines, path);
}
