// The diagnosis: when camera and robot disagree, which input explains it.
// Each candidate cause is fitted on its own against the unchanged rest
// (diagnose/fit.h), then judged by what the check itself reports with it.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "check/evaluate.h"
#include "check/pose.h"
#include "geometry/camera.h"
#include "io/pose_file.h"
#include "io/readers.h"
#include "io/rig.h"
#include "measure/camera_tag.h"

// What the diagnosis reads of a finished check.
struct DiagnosisInput {
  Intrinsics camera;                         // the camera file's
  std::vector<TagObservation> observations;  // per kept image
  std::vector<bool> outlier;                 // per kept image
  CameraPose pose;                           // solved from every kept image
  Rig rig;                                   // as used, its rotation resolved
  std::vector<RobotPose> poses;              // per listed image, as read
  std::vector<RobotRow> robotRows;           // per listed image, as used
  // The run's error measure, by which each candidate's check is judged:
  // the table plane only where the plane does not magnify.
  ErrorMeasure measure = ErrorMeasure::table;
};

// A cause is claimed only when the fit lowers the plane error to at most
// kPlaneImprovement of the input's and the reprojection error to at most
// kReprojectionImprovement of it (a principal point error is mostly taken
// up by the camera's rotation, so it barely moves the pixels), and, for a
// continuous value, the value lies more than kSigmas standard deviations
// from the input's. bench/DIAGNOSIS.md measures the rule.
constexpr double kPlaneImprovement = 0.8;
constexpr double kReprojectionImprovement = 0.95;
constexpr double kSigmas = 3;
// And only a cause that explains the pixels about as well as the best one
// does: one that leaves more than this times the smallest reprojection
// error of the causes that pass the rule above is not claimed (in a run
// spoilt by one slip, the others halve the plane error yet leave tens of
// px where the slip's fix leaves the noise).
constexpr double kReprojectionOfTheBest = 2;

struct Candidate {
  std::string cause;  // tag_offset, focal_length, principal_point,
                      // quaternion_order, rotation_direction,
                      // pose_inverted, position_unit
  bool continuous = false;
  bool significant = false;
  // Continuous causes: the fitted values in the input file's terms
  // ([x, y, z]; [fx, fy]; [cx, cy]) and their standard deviations.
  std::vector<double> fitted, sigma, input;
  // Discrete causes: the reading that fits ("xyzw", "gripper_to_world",
  // "true", or the factor for the unit), and, when the tag offset was
  // fitted with it, that offset.
  std::string reading;
  double factor = 1;
  bool withOffset = false;
  cv::Vec3d offset, offsetSigma;
  double rmsBefore = 0, rmsAfter = 0;                    // plane error, unit
  double reprojectionBefore = 0, reprojectionAfter = 0;  // px
  double maxBefore = 0, maxAfter = 0;                    // plane error, unit
  int images = 0;                                        // images it used
  bool rigSide = false;  // the cure is a rig value (else: recalibrate)
  Rig fittedRig;         // the rig with the cause's value put right
  // After the fit, per used image: its list index and its plane offsets
  // (robot side and camera side), for the page's map.
  std::vector<int> imageIndex;
  std::vector<cv::Point2d> robPlane, camPlane;
};

// Every candidate weighed, the most convincing first: significant causes
// by the plane error they leave, then the others the same way.
std::vector<Candidate> diagnose(const DiagnosisInput& input, int threads);

// The first candidate when it is significant: the verdict's cause; else
// null.
const Candidate* leadingCause(const std::vector<Candidate>& candidates);
