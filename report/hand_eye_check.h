// Checking a hand-eye calibration the user has (--hand-eye) for a camera
// beside the robot: the errors are computed with the camera pose it gives,
// and that pose is compared with the one the images give.
#pragma once

#include <string>
#include <vector>

#include "app/cell.h"
#include "check/pose.h"
#include "diagnose/eye_in_hand.h"
#include "geometry/camera.h"
#include "io/hand_eye.h"
#include "report/observe.h"

// How far the given camera pose lies from the solved one: the camera
// centres' distance (unit) and the angle of the relative rotation
// (degrees), each with its standard deviation from the solve's covariance
// along the difference, and moved when either lies beyond kMovedSigmas.
struct PoseDifference {
  double position = 0, angle = 0;
  double positionSigma = 0, angleSigma = 0;
  bool moved = false;
  // The given rotation is that of ROS's camera_link (x forward, y left, z
  // up), not the optical frame's: turned into the optical frame it lies
  // within kMovedSigmas of the solve, and opticalAngle is what is left.
  bool cameraLink = false;
  double opticalAngle = 0;  // degrees
};

constexpr double kMovedSigmas = 3;

// The camera pose of a hand-eye result for a camera beside the robot:
// camFromWorld is the inverse of the camera's pose in the world.
CameraPose givenCameraPose(const HandEye& handEye, double tableHeight);

// The given pose against the solved one, refined first by a fit of the
// camera pose to the pixels of the kept images' tag centres that are not
// outliers (diagnose/fit.h; `solved` becomes that pose), with that fit's
// covariance. `earlierSolve`: the given pose is
// an earlier run's solve, as uncertain as this one, which widens the
// sigmas by sqrt(2).
PoseDifference compareWithSolved(const CameraPose& given, CameraPose& solved,
                                 const std::vector<ImageResult>& images,
                                 const Cell& cell, bool earlierSolve);
