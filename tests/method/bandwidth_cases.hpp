// The bandwidth search on the bundled data sets, for both methods: what it must return,
// pinned for the native search (scored with the core) and for the demo host (scored
// through the module).
//
// Bandwidths are pinned to 6 significant digits, as "%.6g" prints them, so that builds
// whose C runtimes' log and exp differ in the last place still match. `bound` is the
// score the result must not exceed: the least-squares CV score that a peer's kernel
// regression of the same method reaches on the same data (below), or for the common
// factor alone the score of the best grid point (0.1435021386).
#ifndef GAVREL_TESTS_BANDWIDTH_CASES_HPP
#define GAVREL_TESTS_BANDWIDTH_CASES_HPP

#include <cstdio>
#include <string>
#include <vector>

#include "bandwidth_search.hpp"

namespace gavrel::method {

struct BandwidthCase {
    const char* name;  // also the demo's output folder
    const char* file;  // in examples/data
    const char* response;
    std::vector<const char*> predictors;
    bool per_column;
    Method method;
    const char* grid_bandwidth;       // column 1's, at the best grid point
    const char* refined_bandwidth;    // column 1's, at the refined common factor
    std::vector<const char*> result;  // every column's
    int calls;                        // candidates scored
    int unscored;                     // of them, those unscored
    double bound;
    std::vector<const char*> linear_in;  // the columns the demo reports as "linear in"
    int starts = SearchStarts;           // SearchOptions::starts; 1: the search from one start
    std::vector<const char*> factors = {};  // the predictors declared as factors (their results are rho)
};

// The peers' scores: statsmodels' KernelReg(bw='cv_ls') run on the bundled files, its CV
// score (mean squared leave-one-out error) at the bandwidths its search chose, with
// reg_type='lc' for the constant method and reg_type='ll' for the linear one (quakes:
// lc 1.578 / 0.922 / 48.19 in 21.6 s, ll 1.569 / 1.836 / 112.1 in 19.8 s; mcycle: lc about
// 0.914, ll 1.4758; faithful: lc about 0.261, ll 0.4419). trend.csv has no peer figure:
// there the linear method's bound is the constant method's score, which it must beat.
// basins.csv neither: there the search from one start has the constant method's score
// (0.0161007384) as its bound, and the search from several starts a bound below the
// score from one start (0.01155964276), which it must beat.
// "%.6g", as BandwidthCase pins bandwidths.
inline std::string Digits6(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

inline const std::vector<BandwidthCase>& BandwidthCases() {
    static const std::vector<BandwidthCase> cases = {
        // name, file, response, predictors, per_column, method,
        //     grid_bandwidth, refined_bandwidth, result, calls, unscored, bound, linear_in[, starts]
        {"mcycle", "mcycle.csv", "accel", {"times"}, true, Method::Constant,
         "0.877372", "0.913829", {"0.913829"}, 48, 0, 595.9364, {}},
        {"faithful", "faithful.csv", "waiting", {"eruptions"}, true, Method::Constant,
         "0.253137", "0.261405", {"0.261405"}, 47, 0, 32.29606, {}},
        {"quakes", "quakes.csv", "mag", {"lat", "long", "depth"}, true, Method::Constant,
         "1.03755", "1.09007", {"1.57926", "0.922493", "48.1833"}, 237, 0, 0.1428038, {}},
        {"quakes_common", "quakes.csv", "mag", {"lat", "long", "depth"}, false, Method::Constant,
         "1.03755", "1.09007", {"1.09007", "1.31566", "46.7208"}, 47, 0, 0.1435021, {}},
        {"trend", "trend.csv", "y", {"x1", "x2"}, true, Method::Constant,
         "0.0841209", "0.0842584", {"0.109059", "0.0678352"}, 146, 0, 0.05085656, {}},
        {"mcycle_linear", "mcycle.csv", "accel", {"times"}, true, Method::Linear,
         "1.47062", "1.47579", {"1.47579"}, 48, 0, 561.3395, {}},
        {"faithful_linear", "faithful.csv", "waiting", {"eruptions"}, true, Method::Linear,
         "0.424297", "0.44192", {"0.44192"}, 47, 0, 32.37307, {}},
        {"quakes_linear", "quakes.csv", "mag", {"lat", "long", "depth"}, true, Method::Linear,
         "2.13821", "2.08005", {"1.57098", "4.4435", "88.5201"}, 473, 15, 0.1430088, {}},
        {"trend_linear", "trend.csv", "y", {"x1", "x2"}, true, Method::Linear,
         "0.114681", "0.110076", {"5624.12", "0.0867262"}, 181, 7, 0.05085656, {"x1"}},
        {"basins_linear", "basins.csv", "y", {"x1", "x2", "x3"}, true, Method::Linear,
         "0.14008", "0.141524", {"0.0715732", "5776.29", "5837.98"}, 504, 4, 0.01152, {"x2", "x3"}},
        {"basins_linear_one_start", "basins.csv", "y", {"x1", "x2", "x3"}, true, Method::Linear,
         "0.14008", "0.141524", {"0.073291", "0.448506", "0.80658"}, 300, 4, 0.0161007384, {}, 1},
    };
    return cases;
}

// The search with a factor predictor, on groups.csv (synthetic: y ~ x, group; 3 levels);
// the grid's and the refinement's bandwidths are not pinned here. The peer is statsmodels'
// KernelReg(var_type='cu' or 'uc', reg_type='lc', bw='cv_ls'), run on the file with the
// groups coded 0, 1, 2: x 0.184469, group lambda 0.0429996 (inside [0, 2/3], so not
// clipped; rho 0.0224658), its CV score 0.1294368416 for either order, its bound for the
// constant method here. The linear method has no peer figure (the peer's local line
// would run through the factor too): its bound is its own score, pinned.
inline const std::vector<BandwidthCase>& FactorBandwidthCases() {
    static const std::vector<BandwidthCase> cases = {
        {"groups", "groups.csv", "y", {"x", "group"}, true, Method::Constant,
         "", "", {"0.184481", "0.0224878"}, 162, 0, 0.1294368416, {}, SearchStarts, {"group"}},
        {"groups_factor_first", "groups.csv", "y", {"group", "x"}, true, Method::Constant,
         "", "", {"0.0224878", "0.184483"}, 163, 0, 0.1294368416, {}, SearchStarts, {"group"}},
        {"groups_linear", "groups.csv", "y", {"x", "group"}, true, Method::Linear,
         "", "", {"0.24553", "0.0189842"}, 290, 1, 0.1309114309, {}, SearchStarts, {"group"}},
    };
    return cases;
}

}  // namespace gavrel::method

#endif  // GAVREL_TESTS_BANDWIDTH_CASES_HPP
