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
// absolute deviation from the median).
double outlierLimit(const std::vector<double>& looErrors);
