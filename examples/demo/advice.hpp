// What the demo tells a user about a result that needs care: the rules and their words,
// plain C++ over the run's figures, so that they are tested natively.
#ifndef GAVREL_DEMO_ADVICE_HPP
#define GAVREL_DEMO_ADVICE_HPP

#include <string>
#include <vector>

namespace gavrel::demo {

// In-sample residuals this small against the response's spread (RMSE / standard
// deviation) are those of a fit that passes through the points.
constexpr double InterpolatingResidualRatio = 1e-2;

// Data that look noise-free: the CV score falls to the grid's lower end and the fit
// there passes through the points (in-sample RMSE at most InterpolatingResidualRatio of
// the response's standard deviation). Cross-validation then picks interpolation, and a
// wider grid only makes a finer staircase.
bool LooksNoiseFree(bool best_at_lower_end, double in_sample_rmse, double response_deviation);

// The note for such data, in lines for the summary.
std::vector<std::string> NoiseFreeNote(double in_sample_rmse);

// The note for a grid whose best point is an end (and the data not noise-free).
std::vector<std::string> GridEndNote(bool lower_end);

// When every value of the response is the same, the message of the error that stops
// the run (there is nothing to regress, and R^2 would be 0 / 0); empty otherwise.
std::string ConstantResponseMessage(const std::string& response, const std::vector<double>& y);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_ADVICE_HPP
