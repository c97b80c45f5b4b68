// A small case whose slopes are pinned bit for bit: the method library on every build and
// GavrelMethods.dll's GavrelMethodSlope on each Windows build must give these bits.
#ifndef GAVREL_TESTS_METHOD_SLOPE_CASES_HPP
#define GAVREL_TESTS_METHOD_SLOPE_CASES_HPP

#include <cmath>
#include <cstdint>
#include <vector>

#include "bandwidth_search.hpp"
#include "columns.hpp"

namespace gavrel::method {

// 8 rows of two predictors on different scales with a curved response, and 3 points:
// two among the rows, one beyond the kernel's reach (NaN in every column).
struct SlopeTable {
    Column y;
    std::vector<Column> x, points;
};

inline SlopeTable SmallSlopeTable() {
    SlopeTable t;
    t.x.assign(2, Column());
    for (int i = 0; i < 8; ++i) {
        const double a = 1990.0 + i, b = 0.25 * std::fmod(i * 1.7, 3.1);  // a far from the origin
        t.x[0].push_back(a);
        t.x[1].push_back(b);
        t.y.push_back(1000.0 + std::sin(0.6 * i) + 0.3 * b * b);
    }
    t.points = {{1992.4, 1995.1, 2400.0}, {0.3, 0.55, 0.5}};
    return t;
}

struct PinnedSlopes {
    int line;
    Method method;
    std::vector<double> bandwidths;
    // Column by column, each a column's slopes at the 8 rows, then at the 3 points.
    std::vector<std::vector<std::uint64_t>> bits;
};

inline const std::vector<PinnedSlopes>& PinnedSlopeCases() {
    static const std::vector<PinnedSlopes> cases = {
        {__LINE__, Method::Constant, {1.3, 0.2},
         {{0x3fc8b9387e0ac841u, 0x3fbae1ea0eaf4768u, 0x3fc07fc40020b928u, 0xbfbef294fbc66660u, 0xbfd21c0a68fe540du,
           0xbfd88b25bef367aau, 0xbfd119e64baa6478u, 0xbfcae2c03570347du, 0x3f8ec35c775a5048u, 0xbfd868a9451b8bbau,
           0x7ff8000000000000u},
          {0x3fe119fa4cd6285eu, 0x3fd18c6c358892f5u, 0x3fcfafc175120f08u, 0x3f9c4957de3af66fu, 0xbfc65e6a9e424ee7u,
           0xbfd419dd7b6ea169u, 0xbfc13ac2e2798debu, 0xbfd9dd5791477392u, 0x3fc89c56d7b245afu, 0xbfd0a7fe64588ce5u,
           0x7ff8000000000000u}}},
        {__LINE__, Method::Linear, {1.6, 0.3},
         {{0x3fd57c434784306bu, 0x3fc2ba0148001fd9u, 0x3fb54bde4111110du, 0xbfc3d850010d2bc0u, 0xbfd1212b03f2fe0au,
           0xbfdab10f2af4f827u, 0xbfde2b3343a8e3fbu, 0xbfdfb343cb419cceu, 0xbf9a04c2522e782au, 0xbfdb1814b61eb77bu,
           0x7ff8000000000000u},
          {0x3fdd4aeaf0e3092fu, 0x3fdae7ad932f5bbfu, 0x3fd6b08b04406604u, 0x3fcec0b9c5e26ad4u, 0x3fca32c6f5e3a1cdu,
           0x3fcfbdc56b347147u, 0x3fd30fa74b3e362fu, 0x3fd8c1d728cea0b4u, 0x3fd2c40e19132dd6u, 0x3fd02af87a9394e6u,
           0x7ff8000000000000u}}},
    };
    return cases;
}

}  // namespace gavrel::method

#endif  // GAVREL_TESTS_METHOD_SLOPE_CASES_HPP
