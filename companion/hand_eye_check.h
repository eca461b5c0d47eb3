// Checking a hand-eye calibration the user has (--hand-eye) for a camera
// beside the robot: the errors are computed with the camera pose it gives,
// and that pose is compared with the one the images give.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "cell/cell.h"
#include "check/eye_in_hand.h"
#include "check/pose.h"
#include "companion/observe.h"
#include "geometry/camera.h"
#include "io/hand_eye.h"

// The check's EPnP pose refined to the pixels' maximum-likelihood pose: a
// fit of the camera pose alone to the tag centres' pixels of the kept
// images that are not outliers (fit/fit.h), with its covariance. The
// pose a comparison uses, and the one report.json gives later runs.
struct RefinedSolve {
  bool solved = false;
  CameraPose pose;
  // rvec (rad) then tvec (unit), counted over the pixels alone; zero when
  // it could not be computed.
  cv::Matx66d covariance = cv::Matx66d::zeros();
  double reprojectionRms = 0;  // tag centres, px
  int images = 0;
  // Its residuals lie within the chi-square bound of the tag centres' noise
  // (pixelNoiseBound): a camera pose explains the images, so that its
  // sigmas mean something.
  bool explains = false;
};

// The largest noise of a tag centre a real detection leaves, four times the
// fit's a priori kPixelSigma.
constexpr double kMaxPixelNoise = 2;  // px

// The largest position noise of a robot a check allows for, per axis: an
// uncalibrated arm's absolute accuracy over a capture's poses (ViSP's real
// Panda captures leave about 1 mm). Every residual here is of a centre the
// robot places, so the robot's error shows in the pixels too.
constexpr double kMaxRobotNoise = 0.002;  // m

// The largest noise per pixel axis of the tag centres placed by the robot
// (px): kMaxPixelNoise and kMaxRobotNoise seen across the line of sight at
// the observations' median depth (tagInCam.z, `unit`). Residuals beyond it
// are a model that does not hold (another mount, a unit), not noise.
double pixelNoiseBound(const std::vector<TagObservation>& observations,
                       const Intrinsics& camera, const std::string& unit);

// Whether `rms` (px) over `residuals` pixel coordinates, `parameters` of
// them fitted, lies within the chi-square bound of `noise` (px per axis,
// pixelNoiseBound) at the diagnosis's level.
bool withinPixelNoise(double rms, int residuals, int parameters, double noise);

// How far the given camera pose lies from the solved one: the camera
// centres' distance (unit) and the angle of the relative rotation
// (degrees), each with its standard deviation from the solve's covariance
// along the difference, and moved when either lies beyond kMovedSigmas.
// When the given pose does not fit the images (fits false) the difference
// is no small step a covariance can weigh: the sigmas are infinite, moved
// is true, and misfit says why where something else fits.
enum class Misfit { unknown, otherMount, unit };

struct PoseDifference {
  double position = 0, angle = 0;
  double positionSigma = 0, angleSigma = 0;
  bool moved = false;
  // The given transform is a body frame's (x forward, y left, z up: ROS's
  // camera_link), turned into the optical frame for the comparison.
  bool cameraLink = false;
  // The tag centres' pixels under the given pose, px; whether that lies
  // within the noise (withinPixelNoise).
  double givenRms = 0;
  bool fits = true;
  Misfit misfit = Misfit::unknown;
  // Misfit::unit: the given translation times this fits the images.
  double unitFactor = 1;
  // What the comparison can see: the smallest move of the camera along
  // each axis of its parent frame (the world, or the gripper for a camera
  // on it; unit), and the smallest turn about its weakest axis (degrees),
  // that would lie beyond kMovedSigmas; infinite where the covariance is
  // unknown. A move there is called moved about half the time.
  cv::Vec4d detectable = cv::Vec4d::all(INFINITY);
};

constexpr double kMovedSigmas = 3;

// The camera pose of a hand-eye result for a camera beside the robot:
// camFromWorld is the inverse of the camera's pose in the world.
CameraPose givenCameraPose(const HandEye& handEye, double tableHeight);

// The root mean square distance (px) of the kept images' tag centres that
// are not outliers from their robot-placed centres (tagInWorld) projected
// with camFromWorld.
double tagPixelRms(const std::vector<ImageResult>& images,
                   const Rigid3d& camFromWorld, const Intrinsics& camera);

// Whether a transform reads as a body frame's (x forward, y left, z up:
// camera_link, camera_base) rather than the optical frame's (x right, y
// down, z forward), from the tag centres' pixel distances with it as given
// and turned into the optical frame: turned, it fits the images within
// the noise or ten times better, and better than as given.
bool readsAsBodyFrame(double asGivenRms, double turnedRms, int residuals,
                      int parameters, double noise);

// `solved` refined (RefinedSolve) over `images`' kept tags.
RefinedSolve refineSolve(const CameraPose& solved,
                         const std::vector<ImageResult>& images,
                         const Cell& cell);

// The given pose against the refined solve, with that fit's covariance.
// `earlierSolve`: the given pose is an earlier run's solve, as uncertain as
// this one, which widens the sigmas by sqrt(2).
PoseDifference compareWithSolved(const CameraPose& given,
                                 const RefinedSolve& refined,
                                 const std::vector<ImageResult>& images,
                                 const Cell& cell, bool earlierSolve);

// A camera on the gripper: the hand-eye the images give, fitted with the
// tag's place free (pose = camFromGripper and offset = tagInWorld of
// fit/fit.h's chain read with the roles swapped; several tags, each
// place), from the pixels alone as the tag's own solve, started from the
// given hand-eye and the solved tag. Its covariance is the pose's, counted
// over the pixels.
struct HandEyeSolve {
  bool solved = false;
  CameraPose camFromGripper;  // as a CameraPose: "world" is the gripper
  cv::Matx66d covariance = cv::Matx66d::zeros();
  double reprojectionRms = 0;  // px
  bool explains = false;       // within the noise, 6 + 3 a place fitted
};

HandEyeSolve solveHandEye(const CarriedImages& images,
                          const std::vector<int>& use, const TagSolve& tag,
                          double noise);

// The given gripperFromCam against the solve, as compareWithSolved does
// for a camera beside the robot; `givenFits`: the tag's solve with the
// given hand-eye explains the images.
PoseDifference compareHandEye(const Rigid3d& gripperFromCam,
                              const HandEyeSolve& solve, bool givenFits);
