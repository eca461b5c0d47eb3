// The least-squares fit behind the diagnosis: the camera's pose in the
// world together with some of the cell's parameters (the tag offset, the
// focal length, the principal point, the tag's printed side), from every
// used image's tag centre.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "geometry/camera.h"
#include "geometry/rigid.h"
#include "io/readers.h"
#include "measure/camera_tag.h"

// What each kept image says, for one reading of the robot file.
struct FitData {
  std::vector<Rigid3d> worldFromGripper;  // the robot's pose, unrounded
  std::vector<cv::Point2d> pixel;  // where the camera saw the tag centre, px
  std::vector<double> depth;       // measured tag centre z, cam frame, unit,
                                   // from the rig's marker side
  std::vector<double> sidePixels;  // the tag's side in the image, px
};

// The fit's data of `observations`, each placed from its image's robot row
// (rows indexed by list image).
FitData fitDataFor(const std::vector<TagObservation>& observations,
                   const std::vector<RobotRow>& rows);

// Which parameters move with the camera pose.
struct FitFree {
  bool offset = false;
  bool focal = false;      // fx and fy scaled together
  bool principal = false;  // cx and cy
  bool side = false;       // the tag's side scale, seen in the depths only
};

struct FitValues {
  cv::Vec3d rvec, tvec;   // camFromWorld: rotation vector (rad), unit
  cv::Vec3d offset;       // tagInGripper, unit
  double focalScale = 1;  // true focal length over the file's
  cv::Vec2d principalShift = {0,
                              0};  // true principal point minus the file's, px
  double sideScale = 1;            // true marker side over the rig's
};

// Multiples of the a priori sigmas below, per kind of residual.
struct NoiseScale {
  double pixel = 1, depth = 1;
};

struct FitResult {
  bool solved = false;
  FitValues value;
  // Standard deviations from the fit's covariance, scaled by its residual
  // variance where that exceeds the noise model's, and widened for few
  // degrees of freedom (Student's t); infinite where the images cannot
  // determine a parameter.
  cv::Vec3d offsetSigma;
  double focalScaleSigma = 0;
  cv::Vec2d principalSigma;
  double sideScaleSigma = 0;
  // The camera pose's covariance, rvec (rad) then tvec (unit), scaled as the
  // sigmas are; zero when it could not be computed.
  cv::Matx66d poseCovariance = cv::Matx66d::zeros();
  // Squared residuals in units of their sigmas, and their counts for the
  // tests: residuals 3 per image, parameters 6 for the pose plus the free
  // ones.
  double chiSquare = 0, pixelChiSquare = 0, depthChiSquare = 0;
  int residuals = 0, parameters = 0;
  double reprojectionRms = 0;  // tag centres, px
};

// A priori noise: a tag centre's pixel, and the depth measured from the
// tag's side, whose relative noise grows as the tag shrinks in the image
// (the side's pixels set the scale): kDepthSigmaAtOnePixel / side px, 0.2 %
// at 75 px.
constexpr double kPixelSigma = 0.5;             // px
constexpr double kDepthSigmaAtOnePixel = 0.15;  // relative, times px

// Fits over the images `use` (indices into `data`), from `start`, with the
// free parameters of `free` moving. Per image, with the tag centre
// X = camFromWorld * worldFromGripper * offset in the cam frame:
//
//   pixel  (s fx xd + cx + dcx - u, s fy yd + cy + dcy - v) / (kPixelSigma a)
//   depth  (X.z - s k depth) / (depth sigma(side px) depth b)
//
// (xd, yd) the distorted normalised point of X (geometry/camera.h, which
// leaves tilt out), s the focal scale, (dcx, dcy) the principal point
// shift, k the side scale and (a, b) the noise scale. The measured depth
// scales with the focal length and with the tag's true side over the
// rig's. Parameter blocks: pose[6] = rvec (angle axis, rad) then tvec;
// offset[3]; focal[1] = s; principal[2] = (dcx, dcy) px; side[1] = k; the
// blocks not free are held constant.
// `withPoseCovariance` adds the pose's covariance (more work).
FitResult fitCamera(const FitData& data, const std::vector<int>& use,
                    const Intrinsics& camera, const FitValues& start,
                    const FitFree& free, const NoiseScale& noise = {},
                    bool withPoseCovariance = false);

// The noise of each kind of residual, as fits with `free` moving leave it:
// a fit, each kind's squared residuals over its share of the degrees of
// freedom, and again with those scales (variance components), three times.
NoiseScale estimateNoise(const FitData& data, const std::vector<int>& use,
                         const Intrinsics& camera, const FitValues& start,
                         const FitFree& free);
