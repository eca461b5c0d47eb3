// Robust statistics of per-image errors.
#pragma once

#include <vector>

// Median of `values` (mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

// Nearest-rank percentile: the smallest value at or above `fraction` of
// them; 0 for none.
double percentile(std::vector<double> values, double fraction);

// The outlier limit of a set of leave-one-out errors: the larger of
// median + 6 * 1.4826 * MAD and 7 times the median (MAD: the median
// absolute deviation from the median). A rejection rule of median and MAD
// (F. R. Hampel, "The Breakdown Points of the Mean Combined with Some
// Rejection Rules", Technometrics 27(2), 1985); 1.4826 = 1 / Phi^-1(3/4)
// makes the MAD a consistent estimate of a normal standard deviation
// (P. J. Rousseeuw, C. Croux, "Alternatives to the Median Absolute
// Deviation", JASA 88(424), 1993). The rule assumes that fewer than half
// of the errors are outliers (the MAD's breakdown point). The outlier
// search's rule before it judged each image by its own noise (beyondNoise,
// check/outliers.h); the tests show what that mends.
double outlierLimit(const std::vector<double>& looErrors);

// The chance that a chi-square variable of `dof` degrees of freedom (1, 2
// or 3) exceeds `x`.
double chiSquareSurvival(double x, int dof);

// The value a chi-square variable of `dof` degrees of freedom (1, 2 or 3)
// exceeds with chance `level` (0 < level < 1).
double chiSquareLimit(int dof, double level);
