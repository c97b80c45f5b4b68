#include "fingerprint_data.hpp"

#include <bit>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace gavrel::fingerprint {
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

}  // namespace

DataSet MakeDataSet() {
    std::uint64_t state = 20261222;
    const std::int32_t n = 1200, d = 2, m = 400;
    DataSet data{Matrix(n, d), Matrix(n, 1), Matrix(m, d), 0.3};
    for (double& v : data.x.values) v = Uniform(state, 50000, 7000.0);       // [-7.1, 7.1]
    for (double& v : data.y.values) v = Uniform(state, 1000000, 3333.0);     // [-300, 300]
    for (double& v : data.points.values) v = Uniform(state, 60000, 7000.0);  // a little wider
    return data;
}

std::vector<std::string> Lines(const Matrix& fit, const Matrix& loo, const Matrix& predict) {
    std::vector<std::string> lines;
    auto add = [&](const char* name, const Matrix& values) {
        for (std::int32_t r = 0; r < values.rows; ++r) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%s %d %016" PRIx64, name, static_cast<int>(r),
                          std::bit_cast<std::uint64_t>(values.at(r, 0)));
            lines.emplace_back(buffer);
        }
    };
    add("fit", fit);
    add("loo", loo);
    add("predict", predict);
    return lines;
}

int CompareWithFile(const std::vector<std::string>& lines, const char* path) {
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

}  // namespace gavrel::fingerprint
