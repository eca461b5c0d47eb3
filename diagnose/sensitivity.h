// What a capture can see: for each continuous cause the diagnosis weighs,
// the smallest fault it would call significant.
//
// A fault d in a cause's p parameters raises the chi-square of the fit
// without them by the noncentrality lambda = d^T S d, S the cause's
// information with the cell's other free parameters fitted beside it
// (fit/fit.h's causeInformation, under the noise the diagnosis estimates).
// The diagnosis's test passes when F = ((chi2_without - chi2_with) / p) /
// (chi2_with / dof) exceeds its quantile F_q at 1 - kFalseBlameLevel and a
// value lies kSigmas standard deviations from the input's. On average the
// numerator is 1 + lambda / p and the denominator 1, so along component a
// alone the test passes from
//
//   d_F = sqrt(p (F_q - 1) / S_aa)
//
// and the sigma rule from d_sigma = kSigmas sqrt((S^-1)_aa) (times the
// small-sample widening of the fit's sigmas); the larger of the two is the
// detectable size. Near it a fault is found about half the time: the
// test's statistic is then as often below its threshold as above. The
// figures assume the fit's model (noise as estimated, other parameters
// right) and first order in the fault; bench/sensitivity measures them.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "diagnose/cause.h"

// One cause's detectable sizes, per component: tag_offset and
// camera_offset per axis of the gripper frame (length unit), focal_length
// and marker_side as fractions, principal_point per axis (px). Infinite
// where the capture cannot find it (too few degrees of freedom, or the
// component not determined).
struct Sensitivity {
  Cause cause = Cause::tagOffset;
  std::vector<double> detectable;
};

// The detectable size of each component of a cause whose test sees
// information `tested` (p x p) over `dof` degrees of freedom, and whose
// values are fitted with information `valued` (the fit that gives the
// sigmas, fitted as the cell is with the cause put right), with `pixelDof`
// the pixels' degrees of freedom (which set the sigmas' widening).
std::vector<double> detectableSizes(const cv::Mat& tested,
                                    const cv::Mat& valued, int dof,
                                    int pixelDof);
