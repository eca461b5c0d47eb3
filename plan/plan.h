// Planning a check's poses: gripper poses in the robot's reach that keep the
// target in view and make what the capture can see (diagnose/sensitivity.h)
// small.
//
// Candidates are drawn at random (a fixed seed) in the box the gripper
// frame's origin may reach: beside the robot, the target faces the camera
// tilted up to the largest tilt and turned freely about its normal; on the
// gripper, the camera looks down at the table's target tilted up to it
// from the vertical. A candidate counts when the whole target (its bounding
// rectangle, or circle on the table, whose turn is unknown) lies in the
// image kMarginFraction from its border, its smallest printed feature
// spans kMinFeaturePixels, it is seen within kMaxObliquity of face-on, and
// the gripper, the target and the camera stay kTableClearance above the
// table.
//
// Each candidate's information on the fit's parameters (fit/fit.h's
// imageInformation) is summed over a design and the design chosen to make
// trace(C) small, C the covariance of the cause the poses must find best
// (the tag offset beside the robot, the camera offset on the gripper)
// with the fit's other parameters free: an A-optimal design (Fedorov 1972,
// "Theory of Optimal Experiments"), built greedily and then improved by
// exchanging one pose at a time until no exchange helps. A small prior,
// kPriorFraction of a mean candidate's information, keeps the first
// choices determined. Poses nearer than kMinSeparation to one chosen are
// not chosen again, so that one bad image cannot take a direction away.
// The chosen poses are ordered into a short path: nearest neighbour, then
// 2-opt, over a distance of position plus an angle's sweep at the box's
// half diagonal.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "diagnose/sensitivity.h"
#include "fit/fit.h"
#include "geometry/camera.h"
#include "geometry/rigid.h"
#include "io/rig.h"

constexpr double kMarginFraction = 0.04;  // of the image's width
constexpr double kMinFeaturePixels = 20;  // a tag's side, a board's square
constexpr double kMaxObliquity = 60;      // degrees
constexpr double kTableClearance = 0.02;  // m
constexpr double kPriorFraction = 1e-3;
constexpr int kCandidateDraws = 4000;
constexpr int kMaxPlannedPoses = 500;
constexpr int kMinPlannedPoses = 6;

// The cell as the planner knows it before a capture.
struct PlanCell {
  Intrinsics camera;
  cv::Size imageSize;
  Rig rig;
  // Beside the robot: the camera in the world. On the gripper
  // (rig.mount): the camera in the gripper, and the target's reference
  // point in the world.
  Rigid3d worldFromCam;
  Rigid3d gripperFromCam;
  cv::Vec3d targetInWorld;
};

struct PlanRequest {
  cv::Vec3d boxMin, boxMax;  // the gripper origin's reach, world, rig unit
  double maxTilt = 30;       // degrees
  int count = 12;
};

struct PlannedPose {
  Rigid3d worldFromGripper;
  Rigid3d camFromTarget;  // the target's frame: its face's plane z = 0,
                          // z toward the camera, origin its reference point
};

struct Plan {
  std::vector<PlannedPose> poses;  // in path order
  int candidates = 0;              // poses in view that were weighed
  // What the planned capture would see (diagnose/sensitivity.h) under the
  // a priori noise (fit/fit.h).
  std::vector<Sensitivity> expected;
  // The same of as many of the candidates, the first drawn: random poses in
  // the box and in view, for comparison.
  std::vector<Sensitivity> randomExpected;
};

// Empty when the request can be planned; otherwise what to change, one
// line naming the option.
std::string requestProblem(const PlanRequest& request);

// Plans request.count poses. False, with one line in `message` saying what
// to change, when too few candidates are in view.
bool planPoses(const PlanCell& cell, const PlanRequest& request, Plan& plan,
               std::string& message);

// What a capture of `poses` would see, under `noise` (the a priori noise
// by default; with `perCause`, a run's sensitivity, each cause's values
// under the noise its fit left there): its images predicted from the
// cell, as the diagnosis would weigh them.
std::vector<Sensitivity> expectedSensitivityOf(
    const PlanCell& cell, const std::vector<PlannedPose>& poses,
    const NoiseScale& noise = {},
    const std::vector<Sensitivity>* perCause = nullptr);

// The pose of the gripper at `worldFromGripper` with the cell's target as
// its camera sees it.
PlannedPose plannedPoseOf(const PlanCell& cell,
                          const Rigid3d& worldFromGripper);

// Whether the cell's camera sees `pose`'s target as a planned pose must
// (the margin, the feature's size, the obliquity, the table's clearance).
bool measurable(const PlanCell& cell, const PlannedPose& pose);

// `pose` turned by `angle` (rad) about `axisInWorld` through the point
// `pivotInWorld`: the gripper and, beside the robot, the target with it;
// a pivot on the line of sight keeps it where the camera sees it.
PlannedPose turnedAbout(const PlanCell& cell, const PlannedPose& pose,
                        const cv::Vec3d& pivotInWorld,
                        const cv::Vec3d& axisInWorld, double angle);

// What four more images would add to a capture of `poses`: the pose of
// index `middle` tilted by `tilt` each way about two axes across the line
// of sight (beside the robot the gripper's x and y, about the target's
// centre; on the gripper the camera's x and y, about the target's centre
// on the table, so that the camera keeps it in view).
struct TiltAdvice {
  double tilt = 0;  // degrees; 0: no such images are measurable
  std::vector<PlannedPose> added;
  std::vector<Sensitivity> before, after;  // under `noise`
};
TiltAdvice tiltAdvice(const PlanCell& cell,
                      const std::vector<PlannedPose>& poses, int middle,
                      const NoiseScale& noise = {},
                      const std::vector<Sensitivity>* perCause = nullptr);
