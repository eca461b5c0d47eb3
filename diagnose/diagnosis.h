// The diagnosis: when camera and robot disagree, which inputs explain it.
//
// Each candidate cause is fitted together with the camera pose
// (fit/fit.h) against the rest as the diagnosis has put it right so
// far, and judged by a test of its improvement on the tag centres' pixels
// and depths. The most convincing significant cause is applied and the
// others weighed again, up to kMaxChain causes: a technician who got two
// things wrong learns both in one run. A mount cause ends the chain: the
// other mount's own causes are for a run of that mount to weigh.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "check/evaluate.h"
#include "check/pose.h"
#include "diagnose/cause.h"
#include "diagnose/sensitivity.h"
#include "fit/fit.h"
#include "geometry/camera.h"
#include "geometry/rigid.h"
#include "io/pose_file.h"
#include "io/readers.h"
#include "io/rig.h"
#include "measure/camera_tag.h"

// What the diagnosis reads of a finished check.
struct DiagnosisInput {
  Intrinsics camera;   // the camera file's
  cv::Size imageSize;  // the kept images' size, px; empty: unknown or mixed
  std::vector<TagObservation> observations;  // per kept image
  std::vector<bool> outlier;                 // per kept image
  CameraPose pose;                           // solved from every kept image
  Rig rig;                                   // as used, its rotation resolved
  std::vector<RobotPose> poses;              // per listed image, as read
  std::vector<RobotRow> robotRows;           // per listed image, as used
  // The pose file's format, when the poses came from one: its rows can
  // then be read in the other formats of as many fields.
  bool fromPoseFile = false;
  PoseFormat poseFormat = PoseFormat::quatWxyz;
  // The run's error measure, by which each candidate's check is reported:
  // the table plane only where the plane does not magnify.
  ErrorMeasure measure = ErrorMeasure::table;
  // A camera on the gripper: the hand-eye given (the camera's pose in the
  // gripper frame) and the tag's centre the check solved with it; `pose`
  // is then unused. The candidates are then the hand-eye's (camera_offset,
  // camera_rotation, camera_frame) beside the camera's and the robot's.
  bool eyeInHand = false;
  Rigid3d gripperFromCam;
  cv::Vec3d tagInWorld;
  // Several tags on the table: places 1, 2, ... (TagObservation::place),
  // world, solved as tagInWorld is. The other mount is then not weighed:
  // read beside the robot, the tags would each need an offset of their own
  // on the gripper, which that reading's check does not solve.
  std::vector<cv::Vec3d> otherTagPlaces;
  // Whether the sensitivity is computed (bench/sensitivity_cost times the
  // diagnosis without it).
  bool withSensitivity = true;
};

// The test. A continuous cause adds parameters to the fit without it; with
// chi2 the squared residuals in units of the noise the fits leave (the
// variance components of fit.h), p the parameters added and n - q the
// degrees of freedom left,
//
//   F = ((chi2_without - chi2_with) / p) / (chi2_with / (n - q))
//
// must exceed the F(p, n - q) quantile at 1 - kFalseBlameLevel, and a value
// must lie more than kSigmas standard deviations from the input's (the F
// test of nested models, fit/statistics.h). A discrete reading
// replaces the input's: its residual variance must be below the input's by
// the F quantile at the same level, and not above the noise (a reading that
// is right explains the data to the noise). The two readings are not
// nested models of one another, so that ratio is not F-distributed: the
// quantile is a yardstick whose level bench/diagnosis sets, not theory.
// Both must leave the check's error no larger and stay physical.
// bench/DIAGNOSIS.md sets the level: no clean scene blamed.
constexpr double kFalseBlameLevel = 1e-4;
constexpr double kSigmas = 3;
// A cause whose statistic is this many times its threshold is stated as a
// finding; nearer the threshold it is "likely".
constexpr double kFindingFactor = 10;
constexpr int kMaxChain = 3;
// A continuous cause is offered only with this many degrees of freedom left
// beyond its fit's parameters (3 per image less the pose's 6, the side's
// and its own): with fewer the fit absorbs the noise. bench/diagnosis with
// this at 0, images 5 to 7: every cause wrongly claimed (a tag offset on 2
// of 24 clean scenes of 5 and 6 images, a principal point for a focal
// length) had 5 to 8 left, none 9 or more; with 9, bench/DIAGNOSIS.md
// blames no clean scene. The readings of the robot file were never wrongly
// named, from the 8 that 5 images leave, and keep their own test.
constexpr int kMinCureDof = 9;
// A tag on the gripper, and a camera on it, lie within this of the
// gripper's origin; a fitted place beyond it is no part of the gripper.
constexpr double kGripperReach = 0.3;  // m

// How a discrete cause reads the inputs. Only its cause's field is
// meaningful.
struct ReadingFound {
  QuaternionOrder quaternionOrder = QuaternionOrder::wxyz;  // the rows'
  RotationDirection rotation = RotationDirection::worldToGripper;
  bool inverted = false;  // pose_inverted: each row is gripperFromWorld
  Mount mount = Mount::eyeToHand;
  bool cameraLink = false;  // camera_frame: the hand-eye is camera_link's
  PoseFormat format = PoseFormat::quatWxyz;
};

struct Candidate {
  // diagnose/cause.h; the hand-eye's (cameraOffset, cameraRotation,
  // cameraFrame) only for a camera on the gripper.
  Cause cause = Cause::tagOffset;
  bool continuous = false;
  bool significant = false;  // claimed: the cause is in the chain
  // Continuous causes: the fitted values in the input file's terms
  // ([x, y, z]; [fx, fy]; [cx, cy]; [fx, fy, cx, cy]; [side]; the
  // camera's origin in the
  // gripper frame; the camera's turn in the gripper frame, a rotation
  // vector in degrees), their standard deviations and the input's values.
  std::vector<double> fitted, sigma, input;
  // Discrete causes: the reading that fits, in the field of its cause
  // (readingName: "xyzw", "gripper_to_world", "true", ...; position_unit's
  // is `factor`), and, when the tag offset was fitted with it, that offset.
  ReadingFound reading;
  double factor = 1;
  // For camera_resolution: `factor` is the resolution ratio the fitted
  // scale matches (the images' size over the camera file's), and these the
  // images' size and the one the camera file is for, px.
  cv::Size imageSize, cameraFileSize;
  // For position_unit: the unit the rig's lengths are in when that is not
  // the rig's `unit` (a tag side that cannot be in it, but can be in this
  // one); empty when the positions are what is off.
  std::string lengthsUnit;
  bool withOffset = false;
  cv::Vec3d offset, offsetSigma;
  // For mount: the capture read as the other mount's, in which the robot
  // rows inverted are exactly its chain (fit/fit.h). `offset` is then
  // the tag's centre there (in the world for a camera on the gripper, on
  // the gripper for one beside the robot), and this the camera's pose
  // there: gripperFromCam, or worldFromCam.
  Rigid3d cameraPose;
  // pose_inverted with the offset fitted: the offset lies beyond
  // kGripperReach of the gripper's origin, where no tag on it can be.
  bool offsetOffGripper = false;
  // The test: its statistic, the threshold at kFalseBlameLevel, and the
  // degrees of freedom of the F distribution.
  double statistic = 0, threshold = 0;
  int degrees1 = 0, degrees2 = 0;
  bool otherRules = false;  // every rule but the test's level: sigmas,
                            // noise, the check and physics
  bool passed = false;      // the test and the other rules
  bool strong = false;      // statistic beyond kFindingFactor thresholds
  std::string unphysical;   // why the fit cannot be: "would need fx = -2.1 px"
  double noiseRatio = 0;    // residual variance over the noise's
  // Each image's squared residuals of the first-round fit, in units of the
  // round's noise: the paired comparison of rivals (diagnose/rivals.h).
  std::vector<double> imageSquares;
  double rmsBefore = 0, rmsAfter = 0;                    // run's error, unit
  double reprojectionBefore = 0, reprojectionAfter = 0;  // px
  double maxBefore = 0, maxAfter = 0;                    // run's error, unit
  // In the chain: the noise the chain's fit leaves (the tag centres' pixel
  // noise at their depth, run's error unit); rmsAfter and maxAfter never
  // promise less, and `floored` says they were raised to it.
  double noiseFloor = 0;
  bool floored = false;
  int images = 0;        // images it used
  bool rigSide = false;  // the cure is a rig value (else: recalibrate, or a
                         // --pose-format)
};

struct Diagnosis {
  // Every candidate of the first round, the most convincing first; those
  // in the chain carry the chain's values.
  std::vector<Candidate> candidates;
  // The causes in the order found. Each one's values come from the fit of
  // every cause of the chain together; its rmsAfter and maxAfter are the
  // run's error over every kept image with it and the causes before it put
  // right.
  std::vector<Candidate> chain;
  Rig fittedRig;         // every rig-side cause of the chain applied
  bool rigSide = false;  // the chain holds a rig-side cause
  Intrinsics fittedCamera;
  // A camera on the gripper: the hand-eye with every hand-eye cause of the
  // chain applied (gripperFromCam), and whether the chain holds one; also
  // the hand-eye a mount cause to eye_in_hand fits.
  Rigid3d fittedHandEye;
  bool handEyeSide = false;
  // With every cause put right: the outlier search again (per kept image),
  // whose agreeing images the chain's values are fitted from at the end.
  std::vector<bool> outlierAfterFix;
  // What the capture can see of each continuous cause the chain did not
  // find (diagnose/sensitivity.h), with the chain's causes put right.
  std::vector<Sensitivity> sensitivity;
  // The noise it was computed under, as the fits with every cause free
  // leave it.
  NoiseScale sensitivityNoise;
};

Diagnosis diagnose(const DiagnosisInput& input, int threads);

// What a capture of `in`'s images would see (Diagnosis::sensitivity) with
// the cell as `in` states it, every image agreeing and the noise `noise`
// in place of the fits' estimates: the figures of a planned capture, whose
// predicted measurements carry no noise to estimate.
// With `perCause` (a run's Diagnosis::sensitivity) each cause's values
// are fitted under the noise its own fit left in that run, as the run's
// were.
std::vector<Sensitivity> expectedSensitivity(
    const DiagnosisInput& in, const NoiseScale& noise,
    const std::vector<Sensitivity>* perCause = nullptr);

// A discrete candidate's reading as the rig file, --pose-format and
// report.json name it: "xyzw", "gripper_to_world", "true", position_unit's
// factor to 6 digits, "camera_link", the pose format's or the mount's name.
std::string readingName(const Candidate& candidate);

// The chain's first cause, or null.
const Candidate* leadingCause(const Diagnosis& diagnosis);
// The chain's mount cause (always its last), or null.
const Candidate* mountCause(const Diagnosis& diagnosis);
