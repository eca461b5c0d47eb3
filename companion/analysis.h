// calibcheck-report's analysis: the same check as calibcheck, through the
// same steps (measure/, check/), plus leave-one-out errors and outlier
// flags (check/outliers.h). Nothing here prints.
#pragma once

#include <cmath>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "cell/cell.h"
#include "check/eye_in_hand.h"
#include "check/pose.h"
#include "companion/cautions.h"
#include "companion/coverage.h"
#include "companion/hand_eye_check.h"
#include "companion/observe.h"
#include "diagnose/diagnosis.h"

// Below this angle between a line of sight and the table plane the plane
// magnifies a disagreement at the tag by 1 / sin(angle), 2 times and more;
// an auto run then measures across the line of sight.
constexpr double kMinTableAngle = 30;  // degrees

struct Summary {
  bool errorMeasureAuto = false;  // the measure chosen by auto
  bool cameraAboveTable = true;   // camera and every tag above the table
  double minSightAngle = 0, maxSightAngle = 0;  // |sightAngle|, degrees
  int kept = 0, skipped = 0;
  double maxError = 0, rmsError = 0, medianError = 0, p95Error = 0;
  int outliers = 0;
  int warnings = 0, imagesWithWarnings = 0;
  // The largest leave-one-out error, NaN without one; with fewer than
  // kLooVerdictImages kept images of a solve, the verdict's figure.
  double looMaxError = NAN;
  bool verdictFromLoo = false;
};

// Below this many kept images the solve absorbs the robot's noise: the
// errors against it understate those against the true pose, and each
// image is judged by its error against the pose solved without it
// (bench/MAX_ERROR.md).
constexpr int kLooVerdictImages = 12;

// A hand-eye calibration given with --hand-eye: its errors are the run's.
struct GivenCalibration {
  std::string file;
  HandEye handEye;  // its lengths turned into the cell's unit
  // The file's lengths times this are in the cell's unit; a fitted file
  // divides by it to write the file's own unit.
  double toCellUnit = 1;
  // The images decided the mount: neither the file nor the rig said it.
  bool mountFromImages = false;
  // The file's transform is a body frame's (x forward, y left, z up:
  // camera_link, camera_base), as the images say: the check uses it turned
  // into the optical frame, and a fitted file turns back.
  bool bodyFrame = false;
  Rigid3d parentFromOptical;  // worldFromCam or gripperFromCam, checked
  CameraPose solved;          // the pose the images give (refined)
  PoseDifference difference;
  // A camera beside the robot whose given pose moved: the corrected
  // worldFromCam of the optical frame (the solved pose), for
  // hand-eye-fitted.
  bool hasFitted = false;
  Rigid3d fitted;
};

// The run the diagnosis's cure stands for: its fitted files written as the
// run writes them and read back as a rerun with them reads them, the
// images measured again with the camera and the side they give.
struct CureRun {
  bool ran = false;
  std::string refusal;  // why the rerun gives no check, when it does not
  std::string run;      // what it is: "a run with rig-fitted.yml"
  std::string unit;     // its cell's length unit
  bool eyeInHand = false;
  cv::Vec3d tagInWorld;  // a camera on the gripper: the tag's solved centre
  ErrorMeasure measure = ErrorMeasure::table;  // its own
  Summary summary;
  std::vector<ImageResult> images;  // its own, thumbnails left out
  std::vector<Caution> cautions;
};

struct Analysis {
  std::vector<ImageResult> images;
  Summary summary;
  // The camera pose the errors are computed with: solved from every kept
  // image, or the given calibration's.
  CameraPose pose;
  // A camera beside the robot: the solve refined to the pixels'
  // maximum-likelihood pose.
  RefinedSolve refined;
  bool hasGiven = false;
  GivenCalibration given;
  // A camera on the gripper (the given calibration is its pose there): each
  // image has its own camera pose, and the tag's centre is what is solved.
  bool eyeInHand = false;
  TagSolve tag;
  // Several tags there: the listed id of each place of `tag`
  // (TagObservation::place); empty for one tag or a board.
  std::vector<int> tagPlaceIds;
  ErrorMeasure measure = ErrorMeasure::table;  // report.json's errorMeasure
  std::vector<Caution> cautions;
  Coverage coverage;       // where the kept images put the target
  bool diagnosed = false;  // the diagnosis ran
  Diagnosis diagnosis;
  CureRun cure;  // when the diagnosis found a cause
  // Causes the capture cannot tell apart, the most convincing first: the
  // diagnosis then names none (its chain is empty) and the page says them
  // together.
  std::vector<Candidate> undecided;
};

// Whether the run's model explains its images: the kept images' tag
// centres that are not outliers lie from their predicted pixels
// (robotPixel) within the noise's chi-square bound (withinPixelNoise),
// counting the parameters the run solved (a camera on the gripper: the
// tag's centre; a camera beside the robot: its pose, none when given).
bool imagesFit(const Analysis& analysis, const Cell& cell);

// How many kept images have an error above `threshold` (or not finite).
// Marks each caution the cure's rerun does not raise as following from
// the diagnosis's first cause.
void markFollowingCautions(Analysis& analysis);

// Whether listed image `i` is an outlier of the cure's rerun, and how many
// are; none where it did not run.
bool outlierAfterCure(const Analysis& analysis, size_t i);
int outliersAfterCure(const Analysis& analysis);

int imagesAbove(const Analysis& analysis, double threshold);

// Places the kept images' tags from the cell's robot rows, solves the pose
// and evaluates every kept image (with the given calibration's pose, when
// there is one, compared with the solved), with leave-one-out errors and
// outlier flags. Returns false when the pose cannot be solved; `message` is
// then calibcheck's line for it. For a rig mounted eye_in_hand the given
// calibration is the camera's pose on the gripper, and the tag's centre is
// solved instead (check/eye_in_hand.h).
bool analyseRun(std::vector<ImageResult> images, const Cell& cell, int threads,
                Analysis& analysis, std::string& message,
                const GivenCalibration* given = nullptr);

// Weighs every candidate cause of the disagreement (diagnose/) and keeps
// them in `analysis`.
void diagnoseRun(const Cell& cell, int threads, Analysis& analysis);
