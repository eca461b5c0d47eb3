// Per-image agreement of camera and robot on the table plane.
//
// With C the camera centre in the world and h its height above the table,
// a line of sight d = X - C (world) becomes the table-plane offsets
//
//   plane(d) = (d.x / d.z * h, d.y / d.z * h),
//
// the point where the line meets the table, relative to the foot of the
// camera (each offset taken as the quotient first, then the product). For a
// kept image, r = tagInWorld - C is the line to the robot-placed tag centre,
// q = R^T (tagInCam - t) - C the line to the camera-measured one carried into
// the world with camFromWorld = [R t], and the image's error is
// |plane(q) - plane(r)|, in robot length units.
#pragma once

#include <string>
#include <vector>

#include "check/pose.h"
#include "io/rig.h"

struct PlaneError {
  cv::Point2d robPlane;  // plane(r): the robot-placed centre's line of sight
  cv::Point2d camPlane;  // plane(q): the camera-measured centre's
  double error = 0;      // |camPlane - robPlane|
};

// One image's check against a solved pose.
PlaneError evaluateImage(const cv::Point3f& tagInCam,
                         const cv::Point3f& tagInWorld, const CameraPose& pose);

// The disagreement at the tag itself, which needs no table plane. In the
// cam frame, with m = tagInCam (the measured centre), u = m / |m| (the
// camera's line of sight through it) and r = camFromWorld * tagInWorld
// (the robot-placed centre):
//
//   sightError = |r - (r.u) u|   r's distance from the line of sight: as
//                                precise as the pixel (px error x depth / f)
//   depthError = |m| - r.u       along the line, the distance measured from
//                                the tag's side minus the robot's (signed)
//   tagError   = |m - r|         the 3-D distance of the two centres
//
// and sightAngle, the line of sight's angle below the world's horizontal
// (the table plane), degrees: 90 looking straight down, negative where it
// rises. Lengths in robot units.
struct SightError {
  double sightError = 0;
  double depthError = 0;
  double tagError = 0;
  double sightAngle = 0;
};
SightError measureAtTheTag(const cv::Point3f& tagInCam,
                           const cv::Point3f& tagInWorld,
                           const CameraPose& pose);

// Every kept image against `pose`, in order.
std::vector<PlaneError> evaluateImages(const std::vector<TagPair>& pairs,
                                       const CameraPose& pose);

// Why the errors cannot be reported: a camera height or a kept image's
// error that is not finite (a gripper position of 1e30, a principal point
// far outside the image); `names` are the kept images' paths. Empty when
// all are finite.
std::string evaluationProblem(const CameraPose& pose,
                              const std::vector<PlaneError>& errors,
                              const std::vector<std::string>& names);

// The error by `measure` of an image whose figures are `plane` and `atTag`.
double errorBy(ErrorMeasure measure, const PlaneError& plane,
               const SightError& atTag);

// The error of kept image `pair` against `pose` by `measure`.
double errorBy(ErrorMeasure measure, const TagPair& pair,
               const CameraPose& pose);

struct ErrorSummary {
  double maxError = 0;  // largest error; 0 for none, and NaN never counts
  double rmsError = 0;  // root mean square, summed in order
};
ErrorSummary summarizeErrors(const std::vector<double>& errors);
