// A worked example, by hand: three points on a line, x = 0, 1, 2, with responses 1, 2
// and 4, and h = 1, so that a row k away from a point weighs e^(-k^2/2) against the
// point's own row (the kernel's coefficient cancels in the weights). The values are
// the closed forms, e.g. the fit at 0 is (1 + 2 e^(-1/2) + 4 e^(-2)) / (1 + e^(-1/2)
// + e^(-2)), evaluated to 40 digits and rounded; the core's estimators and the module's
// exports are checked against them.
#ifndef GAVREL_TESTS_WORKED_EXAMPLE_HPP
#define GAVREL_TESTS_WORKED_EXAMPLE_HPP

namespace gavrel::worked_example {

constexpr int Rows = 3;
constexpr double X[Rows] = {0.0, 1.0, 2.0};
constexpr double Y[Rows] = {1.0, 2.0, 4.0};
constexpr double H = 1.0;

constexpr double Fit[Rows] = {1.5812941653294466, 2.2740686190611970, 3.0704984067868185};
// Row 1 from rows 0 and 2, equally far: the mean of 1 and 4, 2.5 exactly (its two
// weights are exactly 1/2).
constexpr double LeaveOneOut[Rows] = {2.3648510476127127, 2.5, 1.8175744761936437};
constexpr double Points[Rows] = {0.5, 1.0, 3.0};
constexpr double Prediction[Rows] = {1.8884060087424090, 2.2740686190611970, 3.5962713496217179};

// The estimators' roundings: a few ulp of values below 4.
constexpr double Tolerance = 1e-14;

}  // namespace gavrel::worked_example

#endif  // GAVREL_TESTS_WORKED_EXAMPLE_HPP
