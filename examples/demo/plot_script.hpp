// The gnuplot script that draws plot.png from the CSV files beside it.
#ifndef GAVREL_DEMO_PLOT_SCRIPT_HPP
#define GAVREL_DEMO_PLOT_SCRIPT_HPP

#include <filesystem>
#include <string>

#include "results.hpp"

namespace gavrel::demo {

// Text for a gnuplot string: quotes would end it, so they are dropped.
std::string PlotText(std::string s);

// The gnuplot script: data and fitted curve (or, with several predictors, the fit
// against the observations and the partial curve along the first predictor) beside
// the cross-validation curve. With one predictor both methods' curves.
void WritePlotScript(const std::filesystem::path& file, const std::string& title, const Data& data,
                     const Results& r);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_PLOT_SCRIPT_HPP
