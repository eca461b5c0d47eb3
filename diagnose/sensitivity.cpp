#include "diagnose/sensitivity.h"

#include <cmath>
#include <limits>

#include "diagnose/diagnosis.h"
#include "fit/statistics.h"

std::vector<double> detectableSizes(const cv::Mat& tested,
                                    const cv::Mat& valued, int dof,
                                    int pixelDof) {
  const int p = tested.rows;
  std::vector<double> sizes(p, std::numeric_limits<double>::infinity());
  if (p == 0 || dof < kMinCureDof) return sizes;
  const double quantile = fisherQuantile(1 - kFalseBlameLevel, p, dof);
  // The fit's sigmas are widened so that 3 of them cover what Student's t
  // would at the pixels' degrees of freedom (fit/fit.cpp).
  const double widening = fisherQuantile(0.9973, 1, std::max(1, pixelDof)) / 9;
  cv::Mat covariance;
  if (valued.rows != p || cv::invert(valued, covariance, cv::DECOMP_SVD) == 0)
    return sizes;
  for (int a = 0; a < p; ++a) {
    const double s = tested.at<double>(a, a);
    const double c = covariance.at<double>(a, a);
    if (!(s > 0) || !(c > 0)) continue;
    const double byTest = std::sqrt(p * (quantile - 1) / s);
    const double bySigmas = kSigmas * std::sqrt(c * widening);
    sizes[a] = std::max(byTest, bySigmas);
  }
  return sizes;
}
