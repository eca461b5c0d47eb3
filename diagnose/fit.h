// The least-squares fit behind the diagnosis: the camera's pose in the
// world together with some of the cell's parameters (the tag offset, the
// focal length, the principal point), from every used image's tag centre.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "geometry/camera.h"
#include "geometry/rigid.h"

// What each kept image says, for one reading of the robot file.
struct FitData {
  std::vector<Rigid3d> worldFromGripper;  // the robot's pose, unrounded
  std::vector<cv::Point2d> pixel;  // where the camera saw the tag centre, px
  std::vector<double> depth;       // measured tag centre z, cam frame
};

// Which parameters move with the camera pose.
struct FitFree {
  bool offset = false;
  bool focal = false;      // fx and fy scaled together
  bool principal = false;  // cx and cy
};

struct FitResult {
  bool solved = false;
  cv::Vec3d rvec, tvec;  // camFromWorld
  cv::Vec3d offset;      // tagInGripper
  double focalScale = 1;
  cv::Vec2d principalShift;  // px
  // Standard deviations of the free parameters, from the fit's covariance
  // scaled by its residual variance; infinite where the images cannot
  // determine a parameter.
  cv::Vec3d offsetSigma;
  double focalScaleSigma = 0;
  cv::Vec2d principalSigma;
  double reprojectionRms = 0;  // tag centres, px
};

// A priori noise of the two kinds of residual; the covariance is rescaled by
// the fit's own residual variance, so only their ratio matters.
constexpr double kPixelSigma = 0.5;       // px
constexpr double kDepthSigmaRel = 0.002;  // of the depth

// Fits over the images `use` (indices into `data`), starting from
// camFromWorld (rvec, tvec) and the input tag offset. Per image, with the
// tag centre X = camFromWorld * worldFromGripper * offset in the cam frame:
//
//   pixel residual  (s fx xd + cx + dcx - u, s fy yd + cy + dcy - v) /
//   kPixelSigma depth residual  (X.z - s * depth) / (kDepthSigmaRel * depth)
//
// (xd, yd) the distorted normalised point of X (geometry/camera.h, which
// leaves tilt out), s the focal scale and (dcx, dcy) the principal point
// shift. The measured depth scales with the focal length, and it alone
// fixes the scale of the world. Parameter blocks: pose[6] = rvec (angle
// axis, rad) then tvec; offset[3]; focal[1] = s; principal[2] = (dcx, dcy)
// px; the blocks not free are held constant.
FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const cv::Vec3d& offset,
                    const FitFree& free, const cv::Vec3d& rvec,
                    const cv::Vec3d& tvec);
