/*
 * Predicts how large an error in each parameter must be before the diagnosis can name it. Each
 * size starts as the larger of two limits, passing the F test and clearing the parameter's own
 * sigmas, and rivals that could pass in its place can only raise it.
 */
#include "diagnose/sensitivity.h"

#include <cmath>
#include <limits>

#include "diagnose/diagnosis.h"
#include "diagnose/rivals.h"
#include "fit/statistics.h"

std::vector<double> detectableSizes(const cv::Mat& tested,
                                    const cv::Mat& valued,
                                    const std::vector<RivalInformation>& rivals,
                                    int dof, int pixelDof, double tolerance) {
  const int p = tested.rows;
  std::vector<double> sizes(p, std::numeric_limits<double>::infinity());
  // Infinity means no size is detectable, and stays wherever the information is missing or
  // singular.
  if (p == 0 || dof < kMinCureDof) return sizes;
  const double quantile = fisherQuantile(1 - kFalseBlameLevel, p, dof);
  // The fit's sigmas are widened so that 3 of them cover what Student's t
  // would at the pixels' degrees of freedom (fit/fit.cpp).
  const double widening = fisherQuantile(0.9973, 1, std::max(1, pixelDof)) / 9;
  // One-sided: F(1, infinity) is z squared, two-sided.
  const double z = std::sqrt(fisherQuantile(1 - 2 * kRivalLevel, 1, 1e9));
  cv::Mat covariance;
  if (valued.rows != p || cv::invert(valued, covariance, cv::DECOMP_SVD) == 0)
    return sizes;
  for (int a = 0; a < p; ++a) {
    const double s = tested.at<double>(a, a);
    const double c = covariance.at<double>(a, a);
    if (!(s > 0) || !(c > 0)) continue;
    // F is expected near 1 + s size^2 / p, solved here for the quantile: p = 3, quantile 9 and s =
    // 6 give 2.
    const double byTest = std::sqrt(p * (quantile - 1) / s);
    const double bySigmas =
        kSigmas * std::hypot(std::sqrt(c * widening), tolerance);
    sizes[a] = std::max(byTest, bySigmas);
    for (const RivalInformation& rival : rivals) {
      if (rival.causeGiven.empty()) continue;
      const double r = rival.causeGiven.at<double>(a, a);
      // Vuong's z grows as size sqrt(r) / 2; with r zero the rival fits equally well at every
      // size.
      const double beaten = r > 0 ? 2 * z / std::sqrt(r) : INFINITY;
      // Where the rival itself stands.
      const double lent = s - r;
      if (!(lent > 0)) continue;
      const double rivalQuantile =
          fisherQuantile(1 - kFalseBlameLevel, rival.parameters, dof);
      double stands = std::sqrt(rival.parameters * (rivalQuantile - 1) / lent);
      // Dividing by sqrt(lent / own) converts the rival's sigma limit into this parameter's size.
      if (rival.own > 0)
        stands = std::max(
            stands,
            kSigmas *
                std::hypot(std::sqrt(widening / rival.own), rival.tolerance) /
                std::sqrt(lent / rival.own));
      // A rival that passes only from 3 but is beaten from 2 never competes.
      if (stands < beaten) sizes[a] = std::max(sizes[a], beaten);
    }
  }
  return sizes;
}
