#include "check/robust.h"

#include <algorithm>
#include <cmath>

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + half, values.end());
  const double upper = values[half];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + half);
  return (lower + upper) / 2;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double outlierLimit(const std::vector<double>& looErrors) {
  const double m = median(looErrors);
  std::vector<double> deviations;
  for (const double e : looErrors) deviations.push_back(std::abs(e - m));
  // 1.4826 * MAD estimates the standard deviation of normal data. On
  // rendered scenes of 20 to 80 images with exact or 1 mm-noisy robot
  // poses, no image of the final inliers came above 5.3 times their median
  // error; an image whose robot row moved by 10 times the median error came
  // at 8.7 times or more.
  return std::max(m + 6 * 1.4826 * median(deviations), 7 * m);
}