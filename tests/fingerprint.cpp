// Fitted values of a fixed data set, bit for bit, for comparing builds.
//
//   fingerprint EXPECTED.txt          compare with the committed bits
//   fingerprint --write EXPECTED.txt  regenerate them (only after an intended change)
//
// The data come from integer arithmetic and one correctly rounded division per value,
// so every build starts from the same bits; the estimators must then agree exactly.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <bit>

#include "regression.hpp"

namespace {

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

double Uniform(std::uint64_t& state, std::int64_t half_range, double divisor) {
    return static_cast<double>(static_cast<std::int64_t>(SplitMix(state) % (2 * half_range + 1)) - half_range) /
           divisor;
}

std::vector<std::string> Lines() {
    using gavrel::Matrix;
    std::uint64_t state = 20261222;
    const std::int32_t n = 1200, d = 2, m = 400;
    Matrix x(n, d), y(n, 1), points(m, d);
    for (double& v : x.values) v = Uniform(state, 50000, 7000.0);       // [-7.1, 7.1]
    for (double& v : y.values) v = Uniform(state, 1000000, 3333.0);     // [-300, 300]
    for (double& v : points.values) v = Uniform(state, 60000, 7000.0);  // a little wider
    const double h = 0.3;

    std::vector<std::string> lines;
    auto add = [&](const char* name, const Matrix& values) {
        for (std::int32_t r = 0; r < values.rows; ++r) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%s %d %016" PRIx64, name, static_cast<int>(r),
                          std::bit_cast<std::uint64_t>(values.at(r, 0)));
            lines.emplace_back(buffer);
        }
    };
    add("fit", gavrel::FitInSample(x, y, h));
    add("loo", gavrel::FitLeaveOneOut(x, y, h));
    add("predict", gavrel::PredictAt(x, y, h, points));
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
    const std::vector<std::string> lines = Lines();
    if (write) {
        FILE* f = std::fopen(path, "w");
        if (!f) return 2;
        for (const std::string& line : lines) std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
        std::printf("wrote %zu values to %s\n", lines.size(), path);
        return 0;
    }
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 2;
    }
    std::size_t i = 0, mismatches = 0;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, f)) {
        buffer[std::strcspn(buffer, "\r\n")] = '\0';
        if (i >= lines.size() || lines[i] != buffer) {
            if (mismatches++ < 5)
                std::printf("mismatch at line %zu: got '%s', want '%s'\n", i + 1,
                            i < lines.size() ? lines[i].c_str() : "(none)", buffer);
        }
        ++i;
    }
    std::fclose(f);
    if (i != lines.size()) ++mismatches;
    std::printf("%zu values compared with %s: %zu mismatches\n", lines.size(), path, mismatches);
    return mismatches == 0 ? 0 : 1;
}
