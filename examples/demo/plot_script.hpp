// The gnuplot script that draws plot.png from the CSV files beside it.
#ifndef GAVREL_DEMO_PLOT_SCRIPT_HPP
#define GAVREL_DEMO_PLOT_SCRIPT_HPP

#include <filesystem>
#include <string>
#include <vector>

#include "results.hpp"

namespace gavrel::demo {

// Text for a gnuplot string: quotes would end it, so they are dropped.
std::string PlotText(std::string s);

// The headers of the files the script reads, so that it finds their columns by name:
// curve.csv's "lower" and "upper", where present, are drawn as a shaded band under the
// curve, and fit.csv's rows of status "omitted" are not drawn as data.
struct PlotColumns {
    std::vector<std::string> fit, curve;
};

// Tick marks of a log axis from `low` to `high`: 1, 2 and 5 times each power of ten
// when the range spans at most three decades, the powers alone (and every third beyond
// nine decades) otherwise; at least two labelled ticks inside the range. A gnuplot
// "set xtics (...)" command.
std::string LogTics(double low, double high, const char* axis = "x");

// The script: with one predictor the data and both methods' curves beside the CV curve;
// with several the fit against the observations, the curve along --along's predictor,
// and the search's CV scores (the common factor's stage and each predictor's profile
// through the chosen bandwidths); without a search (given bandwidths) no CV panel. Keys
// lie below the panels, so that no sample is taken for data and no line crosses them.
void WritePlotScript(const std::filesystem::path& file, const std::string& title, const Data& data,
                     const Results& r, const PlotColumns& columns);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_PLOT_SCRIPT_HPP
