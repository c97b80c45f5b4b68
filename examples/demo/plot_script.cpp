#include "plot_script.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output_files.hpp"

namespace gavrel::demo {
namespace {

// Colours of the series, one per role, and of the predictors' profiles in turn.
const char* const DataColour = "#1f77b4";
const char* const ProjectedColour = "#b8b8b8";
const char* const ConstantColour = "#d62728";
const char* const LinearColour = "#ff7f0e";
const char* const GridColour = "#2ca02c";
const char* const UnscoredColour = "#7f7f7f";
const char* const ProfileColours[] = {"#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22", "#1f77b4"};

const char* MethodColour(Method method) { return method == Method::Linear ? LinearColour : ConstantColour; }

std::string Format(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// A double as gnuplot reads it back exactly.
std::string Exact(double v) { return Format("%.17g", v); }

// A column of a CSV file as a gnuplot expression in which an empty field (a value that
// is not finite) is NaN, which breaks a line there; gnuplot's own reading of an empty
// field as missing would bridge the gap.
std::string BrokenAtEmpty(int column) {
    const std::string c = std::to_string(column);
    return "(strcol(" + c + ") eq '' ? NaN : column(" + c + "))";
}

// The 1-based column called `name` in a header; 0 when there is none.
int ColumnNumber(const std::vector<std::string>& header, const std::string& name) {
    const auto found = std::find(header.begin(), header.end(), name);
    return found == header.end() ? 0 : static_cast<int>(found - header.begin()) + 1;
}

// fit.csv's column `column` for the data's points: NaN on a row whose status (where the
// header has one) is "omitted", so that rows left out of the fit are not drawn as data.
std::string UsedRowsOf(const PlotColumns& columns, int column) {
    const int status = ColumnNumber(columns.fit, "status");
    if (status == 0) return std::to_string(column);
    return "(strcol(" + std::to_string(status) + ") eq 'omitted' ? NaN : column(" + std::to_string(column) + "))";
}

// Settings every panel starts from: a key below the plot area, in columns, and margins
// around the data so that no point lies on the frame.
void PanelSettings(FILE* out, int key_rows = 4) {
    std::fprintf(out,
                 "unset logscale\nunset arrow\nunset label\nset xtics autofreq\nset ytics autofreq\nset mxtics default\n"
                 "set autoscale\nset xrange [*:*]\nset yrange [*:*]\n"
                 "set offsets graph 0.03, graph 0.03, graph 0.06, graph 0.06\n"
                 "set key at graph 0, graph -0.13 left top Left reverse maxrows %d width -2 samplen 2 spacing 1.1\n",
                 key_rows);
}

// The series of the slice along the curve's predictor (curve.csv's first column), in
// drawing order: the shaded band where curve.csv has lower and upper columns, keyed with
// its level (0.95: "95 % band"), then the curve over it.
std::vector<std::string> CurveSeries(const PlotColumns& columns, const Results& r, const std::string& curve_title) {
    const Method method = r.method;
    std::vector<std::string> series;
    const int lower = ColumnNumber(columns.curve, "lower"), upper = ColumnNumber(columns.curve, "upper");
    if (lower > 0 && upper > 0) {
        series.push_back("'curve.csv' using 1:" + std::to_string(lower) + ":" + std::to_string(upper) +
                         " with filledcurves fc rgb '" + MethodColour(method) +
                         "' fs transparent solid 0.18 noborder title '" + Format("%.4g", 100 * r.band_level) +
                         " % band'");
    }
    series.push_back("'curve.csv' using 1:" + BrokenAtEmpty(2) + " with lines lw 2 lc rgb '" + MethodColour(method) +
                     "' title '" + curve_title + "'");
    return series;
}

void Plot(FILE* out, const std::vector<std::string>& series) {
    std::fprintf(out, "plot ");
    for (std::size_t k = 0; k < series.size(); ++k) std::fprintf(out, "%s%s", k ? ", \\\n     " : "", series[k].c_str());
    std::fprintf(out, "\n");
}

std::string CurveTitle(Method method, double h) {
    return std::string(method == Method::Linear ? "local linear" : "local constant") + ", h = " + Format("%.4g", h);
}

// The CV panel with one predictor: the grid's curve, the refinement's candidates and the
// chosen bandwidth, unscored candidates marked on the axis.
void OnePredictorCvPanel(FILE* out, const Data& data, const Results& r, int unscored) {
    const double low = r.factors.front() * r.spreads[0] / 1.15, high = r.factors.back() * r.spreads[0] * 1.15;
    const double chosen = r.bandwidths[0];
    const std::string x1 = PlotText(data.predictors[0]);
    std::fprintf(out,
                 "set title 'Leave-one-out CV, %s method'\n"
                 "set xlabel 'bandwidth of %s'\nset ylabel 'mean squared leave-one-out error'\n"
                 "set logscale x\nset xrange [%s:%s]\n%s\n"
                 "set arrow from %s, graph 0 to %s, graph 1 nohead dt 2 lc rgb '%s'\n",
                 MethodName(r.method), x1.c_str(), Exact(low).c_str(), Exact(high).c_str(),
                 LogTics(low, high).c_str(), Exact(chosen).c_str(), Exact(chosen).c_str(), MethodColour(r.method));
    const int d = static_cast<int>(data.x.size());
    const int status = d + 2, score = d + 3;
    std::vector<std::string> series = {
        std::string("'cv.csv' using 1:") + std::to_string(d + 1) + " with linespoints pt 7 ps 0.5 lc rgb '" +
            GridColour + "' title 'CV score on the grid'",
        "'search.csv' using 2:(strcol(1) eq 'refine' && strcol(" + std::to_string(status) + ") eq 'scored' ? column(" +
            std::to_string(score) + ") : NaN) with points pt 9 ps 1.2 lc rgb '" + MethodColour(r.method) +
            "' title 'golden-section refinement'",
        "NaN with lines dt 2 lc rgb '" + std::string(MethodColour(r.method)) + "' title 'chosen: " +
            Format("%.4g", chosen) + "'"};
    if (unscored > 0) {
        series.push_back("'search.csv' using 2:(strcol(" + std::to_string(status) +
                         ") eq 'unscored' ? 0 : NaN) axes x1y2 with points pt 11 ps 1.2 lc rgb '" + UnscoredColour +
                         "' title '" + std::to_string(unscored) + " of " + std::to_string(r.trace.candidates.size()) +
                         " candidates unscored (on the axis)'");
        std::fprintf(out, "set y2range [0:1]\nunset y2tics\n");
    }
    Plot(out, series);
}

// The CV panel with several predictors, on one axis of bandwidths in spreads of their
// own predictor (h_c / s_c): the common factor's stage (every bandwidth that factor of
// its spread), then each predictor's profile through the chosen bandwidths
// (profile.csv), the chosen bandwidths marked and labelled in the data's units.
void SeveralPredictorsCvPanel(FILE* out, const Data& data, const Results& r, int unscored) {
    const int d = static_cast<int>(data.x.size());
    double low = r.factors.front(), high = r.factors.back();
    for (const ProfilePoint& p : r.profile) {
        low = std::min(low, p.bandwidth / r.spreads[p.column]);
        high = std::max(high, p.bandwidth / r.spreads[p.column]);
    }
    low /= 1.3;
    high *= 1.3;
    std::fprintf(out,
                 "set title 'Leave-one-out CV, %s method: the search'\n"
                 "set xlabel 'bandwidth / spread of its predictor'\nset ylabel 'mean squared leave-one-out error'\n"
                 "set logscale x\nset xrange [%s:%s]\n%s\n",
                 MethodName(r.method), Exact(low).c_str(), Exact(high).c_str(), LogTics(low, high).c_str());
    const std::string s1 = Exact(r.spreads[0]);
    const int status = d + 2, score = d + 3;
    std::vector<std::string> series = {
        std::string("'cv.csv' using ($1/") + s1 + "):" + std::to_string(d + 1) +
            " with linespoints pt 7 ps 0.4 lc rgb '" + GridColour +
            "' title 'common factor: every h that many spreads'",
        "'search.csv' using ($2/" + s1 + "):(strcol(1) eq 'refine' && strcol(" + std::to_string(status) +
            ") eq 'scored' ? column(" + std::to_string(score) + ") : NaN) with points pt 9 ps 1 lc rgb '" + GridColour +
            "' title 'common factor refined'"};
    for (int c = 0; c < d; ++c) {
        if (data.IsFactor(c)) continue;  // a factor's rho has no profile on this axis
        const char* colour = ProfileColours[c % 6];
        const std::string name = PlotText(data.predictors[c]);
        const double at = r.bandwidths[c] / r.spreads[c];
        series.push_back("'profile.csv' using (column(2) == " + std::to_string(c + 1) + " ? column(4) : NaN):5" +
                         " with lines lw 1.5 lc rgb '" + colour + "' title 'along " + name + ", others as chosen'");
        series.push_back(Exact(at) + " + NaN * x with points pt 6 ps 2 lw 2 lc rgb '" + colour + "' title 'chosen " +
                         name + " " + Format("%.4g", r.bandwidths[c]) + "'");
        // The mark itself: one point at the chosen bandwidth and its score.
        std::fprintf(out, "set label %d '' at %s, %s point pt 6 ps 2 lw 2 lc rgb '%s'\n", c + 1, Exact(at).c_str(),
                     Exact(r.score.value).c_str(), colour);
    }
    if (unscored > 0) {
        series.push_back("'profile.csv' using 4:(column(6) == 0 ? 0 : NaN) axes x1y2 with points pt 11 ps 1.2 lc rgb '" +
                         std::string(UnscoredColour) + "' notitle");
        series.push_back("'search.csv' using ($2/" + s1 + "):(strcol(" + std::to_string(status) +
                         ") eq 'unscored' && (strcol(1) eq 'grid' || strcol(1) eq 'refine') ? 0 : NaN) axes x1y2 "
                         "with points pt 11 ps 1.2 lc rgb '" +
                         UnscoredColour + "' title '" + std::to_string(unscored) + " of " +
                         std::to_string(r.trace.candidates.size()) + " candidates unscored'");
        std::fprintf(out, "set y2range [0:1]\nunset y2tics\n");
    }
    Plot(out, series);
}

}  // namespace

std::string PlotText(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char ch) { return ch == '\'' || ch == '"' || ch == '\\'; }),
            s.end());
    return s;
}

std::string LogTics(double low, double high, const char* axis) {
    const int first = static_cast<int>(std::floor(std::log10(low))), last = static_cast<int>(std::ceil(std::log10(high)));
    const int decades = last - first;
    std::vector<double> steps = decades <= 3 ? std::vector<double>{1, 2, 5} : std::vector<double>{1};
    const int stride = decades > 9 ? 3 : 1;
    std::vector<double> tics;
    for (int e = first; e <= last; ++e) {
        if ((e - first) % stride != 0) continue;
        for (double m : steps) {
            const double v = m * std::pow(10.0, e);
            if (v >= low && v <= high) tics.push_back(v);
        }
    }
    if (tics.size() < 2) tics = {low * 1.15, std::sqrt(low * high), high / 1.15};  // a range within one step
    std::string command = std::string("set ") + axis + "tics (";
    for (std::size_t k = 0; k < tics.size(); ++k) {
        command += (k ? ", " : "") + std::string("'") + Format("%.3g", tics[k]) + "' " + Exact(tics[k]);
    }
    return command + ")";
}

void WritePlotScript(const std::filesystem::path& file, const std::string& title, const Data& data,
                     const Results& r, const PlotColumns& columns) {
    FILE* out = OpenForWriting(file);
    const bool several = data.x.size() > 1;
    const int d = static_cast<int>(data.x.size());
    const std::string along = PlotText(data.predictors[data.along]);
    const std::string response = PlotText(data.response);
    const int unscored = CountOf(r.trace, [](const Candidate& c) { return !c.score.scored; });
    // Given bandwidths (no search) have no CV panel: one score is no curve. The margins
    // and the spacing between panels are fixed in pixels (80 on the left, 45 on the
    // right, 100 between), whatever the number of panels.
    const int panels = (several ? 3 : 2) - (r.searched ? 0 : 1);
    const double width = panels * (several ? 550 : 650);
    // Taller with several predictors, so that the CV panel's key (9 rows at d = 3 with
    // unscored candidates) stays inside the picture.
    const int height = several ? 700 : 640;
    std::fprintf(out,
                 "# Draws plot.png from the CSV files beside this script: gnuplot plot.gp\n"
                 "set terminal pngcairo noenhanced size %.0f,%d font 'DejaVu Sans,10'\n"
                 "set output 'plot.png'\n"
                 "set datafile separator ','\n"
                 "set grid lc rgb '#dddddd'\n"
                 "set multiplot layout 1,%d title \"%s\" font 'DejaVu Sans,11' margins %s, %s, 0.3, 0.9 spacing %s, 0\n",
                 width, height, panels, PlotText(title).c_str(), Format("%.4f", 80 / width).c_str(),
                 Format("%.4f", 1 - 45 / width).c_str(), Format("%.4f", 100 / width).c_str());
    const int response_column = d + 1;
    if (several) {
        PanelSettings(out);
        std::fprintf(out,
                     "set title 'In-sample fit against the observations'\n"
                     "set xlabel 'observed %s'\nset ylabel 'fitted %s'\n",
                     response.c_str(), response.c_str());
        Plot(out, {"'fit.csv' using " + std::to_string(response_column) + ":" + std::to_string(response_column + 1) +
                       " with points pt 7 ps 0.4 lc rgb '" + DataColour + "' title 'fitted value at each row'",
                   "x with lines lc rgb '#555555' dt 2 title 'fitted = observed'"});
        PanelSettings(out);
        std::fprintf(out,
                     "set title 'Along %s, the other predictors at their medians'\n"
                     "set xlabel '%s'\nset ylabel '%s'\n",
                     along.c_str(), along.c_str(), response.c_str());
        std::vector<std::string> series = {"'fit.csv' using " + UsedRowsOf(columns, data.along + 1) + ":" +
                                           std::to_string(response_column) + " with points pt 7 ps 0.4 lc rgb '" +
                                           ProjectedColour + "' title 'data (every row used, projected)'"};
        for (const std::string& s : CurveSeries(columns, r, CurveTitle(r.method, r.bandwidths[data.along]) +
                                                                       " along " + along)) {
            series.push_back(s);
        }
        Plot(out, series);
    } else {
        PanelSettings(out);
        std::fprintf(out, "set title 'Data and the kernel fits'\nset xlabel '%s'\nset ylabel '%s'\n", along.c_str(),
                     response.c_str());
        std::vector<std::string> series = {std::string("'fit.csv' using 1:2 with points pt 7 ps 0.6 lc rgb '") +
                                           DataColour + "' title 'data'"};
        for (const std::string& s : CurveSeries(columns, r, CurveTitle(r.method, r.bandwidths[0]))) {
            series.push_back(s);
        }
        const int other = ColumnNumber(columns.curve, std::string("predicted_") + MethodName(OtherMethod(r.method)));
        if (other > 0 && r.other.chosen >= 0) {
            series.push_back("'curve.csv' using 1:" + BrokenAtEmpty(other) + " with lines lw 2 dt 2 lc rgb '" +
                             MethodColour(OtherMethod(r.method)) + "' title '" +
                             CurveTitle(OtherMethod(r.method), r.other.candidates[r.other.chosen].bandwidths[0]) +
                             " (other method)'");
        }
        Plot(out, series);
    }
    if (r.searched) {
        PanelSettings(out, several ? 9 : 4);
        if (several) {
            SeveralPredictorsCvPanel(out, data, r, unscored);
        } else {
            OnePredictorCvPanel(out, data, r, unscored);
        }
    }
    std::fprintf(out, "unset multiplot\n");
    CloseWritten(out, file);
}

}  // namespace gavrel::demo
