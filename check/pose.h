// The camera's pose in the world (robot) frame, solved from every kept
// image's robot-placed tag centre and the pixel at which the camera saw it.
// Frames and units: geometry/rigid.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geometry/camera.h"
#include "geometry/rigid.h"

// One kept image as the check uses it, in single precision as calibcheck
// stores its points.
struct TagPair {
  cv::Point3f tagInWorld;  // placed from the robot pose
  cv::Point3f tagInCam;    // measured by the camera
  cv::Point2f tagPixel;    // where the camera saw tagInCam, px
};

struct CameraPose;

// The pose camFromWorld with the table plane at world z `tableZ`, and the
// solver's rotation vector `solvedRvec` when there is one (its rotation
// is then camFromWorld's); without one, cv::Rodrigues of camFromWorld's
// rotation. The centre is -R^T t of camFromWorld.
CameraPose cameraPoseOf(const Rigid3d& camFromWorld, double tableZ,
                        const std::optional<cv::Vec3d>& solvedRvec = {});

// The same for a camera whose pose is known as worldFromCam (one the
// gripper carries): camFromWorld is its inverse, and the centre its own
// translation, which -R^T t of the inverse would round differently.
CameraPose cameraPoseOfWorldFromCam(const Rigid3d& worldFromCam, double tableZ);

// A camera pose in the world and the table plane it is judged against,
// built by one of the two functions above. It holds camFromWorld, the
// rotation vector as solved, the table's world z and the camera centre as
// it was known; the height is derived, so that no part can disagree with
// another.
struct CameraPose {
  // camFromWorld's rotation vector (radians) exactly as the solver returned
  // it: cv::Rodrigues of the rotation rounds it differently in the last
  // bits, and report.json, calibcheck's listing and every fit's start take
  // it as solved.
  cv::Vec3d rvec;
  Rigid3d camFromWorld;
  double tableZ = 0;  // world z of the table plane, robot length units

  // The camera's optical centre in the world (robot length units).
  const cv::Vec3d& centreInWorld() const { return centreInWorld_; }
  // The centre's height above the table plane (negative below it).
  double heightAboveTable() const { return centreInWorld_[2] - tableZ; }

 private:
  cv::Vec3d centreInWorld_{0, 0, 0};

  friend CameraPose cameraPoseOf(const Rigid3d& camFromWorld, double tableZ,
                                 const std::optional<cv::Vec3d>& solvedRvec);
  friend CameraPose cameraPoseOfWorldFromCam(const Rigid3d& worldFromCam,
                                             double tableZ);
};

// OpenCV's EPnP refuses fewer than 4 correspondences and returns wrong poses
// from exactly 4 even on exact data.
constexpr int minPoseImages = 5;

// Tag centres whose spread across their main line, as a fraction of the
// spread along it, is below this lie on one line for the solve: with
// centres 0.5 m along a line and 0.05 px of pixel noise, EPnP put the
// camera 12 cm off at 0.01, 5 mm off at 0.1 and 0.2 mm at 0.8, where
// rendered captures lie. Spreads are median distances from the median
// along the cloud's two main axes.
constexpr double kMinLineSpread = 0.01;

// Why the tag centres (world) cannot fix a camera pose: fewer than 4
// distinct centres, or all on one line. Empty when they can.
std::string poseGeometryProblem(const std::vector<cv::Point3f>& tagsInWorld);

// Solves camFromWorld = [R t] by EPnP (V. Lepetit, F. Moreno-Noguer,
// P. Fua, "EPnP: An Accurate O(n) Solution to the PnP Problem", IJCV
// 81(2), 2009; OpenCV's SOLVEPNP_EPNP, no initial guess and no refinement
// after it) from tag centres X_i in the world and the pixels u_i at which
// the camera saw them:
//
//   lambda_i * x_i = R * X_i + t,   lambda_i > 0,
//
// where x_i = (x, y, 1) is u_i with the camera's intrinsics and distortion
// undone (normalised image coordinates). EPnP writes each X_i as a weighted
// sum of 4 control points, solves the control points' camera coordinates
// from the null space of a 2n x 12 system (an algebraic error, not the
// reprojection error), and takes [R t] by aligning the points' world and
// camera coordinates. It assumes a central camera with known intrinsics,
// every X_i exact (the robot) and in front of the camera, the pixels
// noisy, and at least 4 centres not all on one line (poseGeometryProblem
// refuses the rest before the solve). The pose is returned with the table
// plane at world z `tableZ`. False when the solver hands back a pose that
// is not finite (as EPnP does for degenerate input such as all tags at one
// point).
bool solvePose(const std::vector<cv::Point3f>& tagsInWorld,
               const std::vector<cv::Point2f>& tagPixels,
               const Intrinsics& camera, double tableZ, CameraPose& pose);

// The tag centres (world) and pixels of `pairs`, as the solver takes them.
std::vector<cv::Point3f> tagsInWorldOf(const std::vector<TagPair>& pairs);
std::vector<cv::Point2f> tagPixelsOf(const std::vector<TagPair>& pairs);

// The same from every kept image of `pairs`.
bool solvePose(const std::vector<TagPair>& pairs, const Intrinsics& camera,
               double tableZ, CameraPose& pose);

// The same from kept images `from` (indices into `pairs`).
bool solvePoseFrom(const std::vector<TagPair>& pairs,
                   const std::vector<int>& from, const Intrinsics& camera,
                   double tableZ, CameraPose& pose);
