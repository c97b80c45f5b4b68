#include "plot_script.hpp"

#include <cstdio>

#include "output_files.hpp"

namespace gavrel::demo {

std::string PlotText(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char ch) { return ch == '\'' || ch == '"' || ch == '\\'; }),
            s.end());
    return s;
}

void WritePlotScript(const std::filesystem::path& file, const std::string& title, const Data& data,
                     const Results& r) {
    FILE* out = OpenForWriting(file);
    const bool several = data.x.size() > 1;
    const std::string x1 = PlotText(data.predictors[0]);
    const std::string response = PlotText(data.response);
    std::fprintf(out,
                 "# Draws plot.png from the CSV files beside this script: gnuplot plot.gp\n"
                 "set terminal pngcairo noenhanced size %d,560 font 'DejaVu Sans,10'\n"
                 "set output 'plot.png'\n"
                 "set datafile separator ','\n"
                 "set key autotitle columnhead\n"
                 "set grid lc rgb '#dddddd'\n"
                 "set multiplot layout 1,%d title \"%s\"\n",
                 several ? 1500 : 1200, several ? 3 : 2, PlotText(title).c_str());
    const int response_column = static_cast<int>(data.x.size()) + 1;
    if (several) {
        std::fprintf(out,
                     "set title 'In-sample fit (GavrelFit) against the observations'\n"
                     "set xlabel 'observed %s'\nset ylabel 'fitted %s'\n"
                     "set key top left\n"
                     "plot 'fit.csv' using %d:%d with points pt 7 ps 0.4 lc rgb '#1f77b4' title 'GavrelFit at each row', \\\n"
                     "     x with lines lc rgb '#888888' dt 2 title 'fitted = observed'\n",
                     response.c_str(), response.c_str(), response_column, response_column + 1);
        std::fprintf(out,
                     "set title 'Along %s, the other predictors at their medians (GavrelPredict)'\n"
                     "set xlabel '%s'\nset ylabel '%s'\n"
                     "plot 'fit.csv' using 1:%d with points pt 7 ps 0.4 lc rgb '#bbbbbb' title 'data', \\\n"
                     "     'curve.csv' using 1:2 with lines lw 2 lc rgb '#d62728' title 'GavrelPredict'\n",
                     x1.c_str(), x1.c_str(), response.c_str(), response_column);
    } else {
        // Each method's curve at its own CV bandwidth: curve.csv's column 2 is the chosen
        // method's, column 3 the other's.
        const auto curve_title = [](Method method, double h) {
            char text[96];
            std::snprintf(text, sizeof text, "%s, h = %.4g (GavrelPredict)",
                          method == Method::Linear ? "local linear" : "local constant (Nadaraya-Watson)", h);
            return std::string(text);
        };
        const Method other = OtherMethod(r.method);
        const auto colour = [](Method method) { return method == Method::Linear ? "#ff7f0e" : "#d62728"; };
        std::fprintf(out,
                     "set title 'Data and the kernel fits'\n"
                     "set xlabel '%s'\nset ylabel '%s'\n"
                     "set key top left\n"
                     "plot 'fit.csv' using 1:2 with points pt 7 ps 0.6 lc rgb '#1f77b4' title 'data', \\\n"
                     "     'curve.csv' using 1:2 with lines lw 2 lc rgb '%s' title '%s'",
                     x1.c_str(), response.c_str(), colour(r.method), curve_title(r.method, r.bandwidths[0]).c_str());
        if (r.other.chosen >= 0) {
            std::fprintf(out, ", \\\n     'curve.csv' using 1:3 with lines lw 2 dt 2 lc rgb '%s' title '%s'",
                         colour(other), curve_title(other, r.other.candidates[r.other.chosen].bandwidths[0]).c_str());
        }
        std::fprintf(out, "\n");
    }
    // The grid's curve, with the refinement's candidates (search.csv's rows of stage
    // refine) and the refined optimum on it.
    const double refined = r.trace.candidates[BestUpTo(r.trace, GAVREL_STAGE_REFINE)].bandwidths[0];
    const int score_column = static_cast<int>(data.x.size()) + 3;
    std::fprintf(out,
                 "set title 'Leave-one-out cross-validation (GavrelCvGrid, GavrelLooFit), %s method'\n"
                 "set xlabel 'bandwidth of %s%s'\nset ylabel 'mean squared leave-one-out error'\n"
                 "set logscale x\nset xrange [%.17g:%.17g]\nset key top right\n"
                 "set arrow from %.17g, graph 0 to %.17g, graph 1 nohead dt 2 lc rgb '#d62728'\n"
                 "plot 'cv.csv' using 1:%d with linespoints pt 7 ps 0.5 lc rgb '#2ca02c' title 'CV score on the grid', "
                 "\\\n"
                 "     'search.csv' using 2:(strcol(1) eq 'refine' && strcol(%d) eq 'scored' ? column(%d) : NaN) "
                 "with points pt 9 ps 1.2 lc rgb '#d62728' title sprintf('refinement, optimum %%.4g', %.17g)\n"
                 "unset multiplot\n",
                 MethodName(r.method), x1.c_str(), several ? " (the others in proportion)" : "",
                 r.factors.front() * r.spreads[0] / 1.1, r.factors.back() * r.spreads[0] * 1.1, refined, refined,
                 static_cast<int>(data.x.size()) + 1, score_column - 1, score_column, refined);
    CloseWritten(out, file);
}

}  // namespace gavrel::demo
