/*
 * Turns figures the caller has already computed into a yes/no rule and ready-worded notes, with no
 * printing of its own. The note builders return text split into lines and check no condition
 * themselves, so the caller must apply the rule first. The constant-response check signals through
 * its result instead: an empty string lets the run go on.
 */
#include "advice.hpp"

#include <algorithm>
#include <cstdio>

namespace gavrel::demo {

bool LooksNoiseFree(bool best_at_lower_end, double in_sample_rmse, double response_deviation) {
    // With a deviation of 2 the limit is 0.02, so an RMSE of 0.015 passes and 0.03 does not. A NaN
    // RMSE compares false.
    return best_at_lower_end && in_sample_rmse <= InterpolatingResidualRatio * response_deviation;
}

std::vector<std::string> NoiseFreeNote(double in_sample_rmse) {
    char rmse[64];
    std::snprintf(rmse, sizeof rmse, "%.3g", in_sample_rmse);
    return {"note: the CV score falls all the way to the smallest bandwidth tried, where the fit passes",
            "through the points (in-sample RMSE " + std::string(rmse) + "): the data look noise-free, and",
            "cross-validation then picks interpolation, a curve that steps from point to point; a smaller",
            "--lower only makes the steps finer. Choose a bandwidth by eye (--bandwidth H, or the worksheet",
            "functions' bandwidth), or try --method linear, which follows a smooth trend between the points."};
}

std::vector<std::string> GridEndNote(bool lower_end) {
    return {std::string("note: the grid's best point is its ") + (lower_end ? "lower" : "upper") +
                " end, so the refined bandwidth lies between",
            std::string("that end and its neighbour, not at an interior minimum: widen the range with ") +
                (lower_end ? "--lower" : "--upper")};
}

std::string ConstantResponseMessage(const std::string& response, const std::vector<double>& y) {
    // NaN differs even from itself, so a column holding one never counts as constant; a single
    // number does.
    if (y.empty() || std::any_of(y.begin(), y.end(), [&](double v) { return v != y[0]; })) return "";
    char value[64];
    std::snprintf(value, sizeof value, "%.17g", y[0]);
    return "response '" + response + "' is constant (every row is " + value +
           "): every fit and prediction would be that value, and there is nothing for a bandwidth to choose";
}

}  // namespace gavrel::demo
