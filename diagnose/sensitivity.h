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
// small-sample widening of the fit's sigmas, and with the diagnosis's
// tolerance of a focal length or a side); the larger of the two is the
// detectable size. A cause found is a cause named: where another cause
// could explain the fault as well the diagnosis names neither (rivals.h).
// With rival r's parameters fitted beside, the fault leaves the rival
// lambda_r = d^T S_r d more than the cause; Vuong's paired statistic is
// then about sqrt(lambda_r) / 2 (the per-image differences' spread twice
// the root of their sum, to first order), which beats the rival at
// kRivalLevel from d_r = 2 z sqrt(1 / (S_r)_aa), z the normal quantile.
// A rival stands only where it passes its own test: the fault lends it
// d^2 E_aa of chi-square, E = S - S_r, which its F test must find, and a
// scalar rival (a focal length, a side) the apparent value d sqrt(E_aa /
// s_r), s_r its own information, which its sigma rule must find. A rival
// that beats the cause only where it cannot stand bounds nothing. Near
// it a fault is found about half the time: the test's statistic is then as
// often below its threshold as above. The figures assume the fit's model (noise
// as estimated, other parameters right) and first order in the fault;
// bench/sensitivity measures them.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "diagnose/cause.h"
#include "fit/fit.h"

// One cause's detectable sizes, per component: tag_offset and
// camera_offset per axis of the gripper frame (length unit), focal_length
// and marker_side as fractions, principal_point per axis (px). Infinite
// where the capture cannot find it (too few degrees of freedom, or the
// component not determined).
struct Sensitivity {
  Cause cause = Cause::tagOffset;
  std::vector<double> detectable;
  // The noise the fit of the cause's values left (its sigmas' scale).
  NoiseScale ownNoise;
};

// The detectable size of each component of a cause whose test sees
// information `tested` (p x p) over `dof` degrees of freedom, and whose
// values are fitted with information `valued` (the fit that gives the
// sigmas, fitted as the cell is with the cause put right), with `pixelDof`
// the pixels' degrees of freedom (which set the sigmas' widening) and
// `tolerance` what the diagnosis adds to a value's sigma in quadrature (the
// focal length's and the side's bias no number of images averages away).
// A rival of a cause: the cause's information with the rival's parameters
// fitted beside it, the rival's parameter count, and for a scalar rival
// its own information and the diagnosis's tolerance of it.
struct RivalInformation {
  cv::Mat causeGiven;
  int parameters = 0;
  double own = 0;  // scalar rivals only; 0 for others
  double tolerance = 0;
};

std::vector<double> detectableSizes(const cv::Mat& tested,
                                    const cv::Mat& valued,
                                    const std::vector<RivalInformation>& rivals,
                                    int dof, int pixelDof,
                                    double tolerance = 0);
