// The bandwidth search on the bundled data sets: what it must return, pinned for the
// native search (scored with the core) and for the demo host (scored through the module).
//
// Bandwidths are pinned to 6 significant digits, as "%.6g" prints them, so that builds
// whose C runtimes' log and exp differ in the last place still match. `bound` is the
// score the result must not exceed: the least-squares CV score that a peer's local-
// constant kernel regression reaches on the same data, or for the common factor alone
// the score of the best grid point (0.1435021386).
#ifndef GAVREL_TESTS_BANDWIDTH_CASES_HPP
#define GAVREL_TESTS_BANDWIDTH_CASES_HPP

#include <vector>

namespace gavrel::demo {

struct BandwidthCase {
    const char* name;  // also the demo's output folder
    const char* file;  // in examples/data
    const char* response;
    std::vector<const char*> predictors;
    bool per_column;
    const char* grid_bandwidth;       // column 1's, at the best grid point
    const char* refined_bandwidth;    // column 1's, at the refined common factor
    std::vector<const char*> result;  // every column's
    int calls;                        // candidates scored
    double bound;
};

inline const std::vector<BandwidthCase>& BandwidthCases() {
    static const std::vector<BandwidthCase> cases = {
        {"mcycle", "mcycle.csv", "accel", {"times"}, true, "0.877372", "0.913829", {"0.913829"}, 48, 595.9364},
        {"faithful", "faithful.csv", "waiting", {"eruptions"}, true, "0.253137", "0.261405", {"0.261405"}, 47,
         32.29606},
        {"quakes", "quakes.csv", "mag", {"lat", "long", "depth"}, true, "1.03755", "1.09007",
         {"1.57926", "0.922493", "48.1833"}, 237, 0.1428038},
        {"quakes_common", "quakes.csv", "mag", {"lat", "long", "depth"}, false, "1.03755", "1.09007",
         {"1.09007", "1.31566", "46.7208"}, 47, 0.1435021},
    };
    return cases;
}

}  // namespace gavrel::demo

#endif  // GAVREL_TESTS_BANDWIDTH_CASES_HPP
